// Only libcurl calls.
#include "app/platform/http.h"

#include <curl/curl.h>

bool OpenHttpSession(const HttpSessionSettings& settings) {
  HttpSettings = settings;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
  CURLSH* share = curl_share_init();
  if (!share) return false;
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  HttpSession = share;
  return true;
}
