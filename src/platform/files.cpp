// The parts of the file services that are the same on every platform.
#include "platform/files.h"

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    CloseFile(*this);
    handle = other.handle;
    other.handle = -1;
  }
  return *this;
}
File::~File() { CloseFile(*this); }
