#include "install/install_view.h"

InstallViewRecord InstallView;
