// Only libcurl calls.
#include "app/platform/http.h"

#include <curl/curl.h>

bool OpenHttpSession(const HttpSessionSettings&) { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
