// Only libcurl calls.
#include "app/platform/http.h"

#include <curl/curl.h>

// libcurl has no session object: the settings are kept here for every request to apply.
HttpSessionSettings HttpSession;

bool OpenHttpSession(const HttpSessionSettings& settings) {
  HttpSession = settings;
  return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}
