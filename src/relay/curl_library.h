#pragma once
// libcurl, opened at run time rather than by the dynamic linker. With the
// two dozen libraries it pulls in, mapping it costs more than the rest of
// start-up together; a run that talks to the relay maps it on a worker thread
// while the store key is derived, and one that never does never maps it.
#include <curl/curl.h>

#include "common/runtime.h"

namespace lumafen {

struct CurlFunctions {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_set) url_set;
  decltype(&curl_free) free;
};

// Starts opening libcurl on one of the runtime's workers and returns at once.
void preload_curl(Runtime& runtime);

// libcurl's functions, initialised; opens it first, or waits for a preload
// under way. Throws std::runtime_error when libcurl cannot be opened, which
// leaves the program unable to talk to anyone.
const CurlFunctions& curl();

}  // namespace lumafen
