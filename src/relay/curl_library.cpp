#include "relay/curl_library.h"

#include <dlfcn.h>

#include <asio/post.hpp>

#include <mutex>
#include <stdexcept>
#include <string>

namespace lumafen {

namespace {

// The ABI that <curl/curl.h> describes; libcurl has kept it since 7.16.
constexpr const char* kSoname = "libcurl.so.4";

struct Loaded {
  CurlFunctions functions{};
  std::string failure;  // empty once everything was found and initialised
};

Loaded& loaded() {
  static Loaded l;
  return l;
}

template <class F>
bool bind(void* handle, const char* name, F& slot) {
  void* p = dlsym(handle, name);
  if (!p) return false;
  slot = reinterpret_cast<F>(p);
  return true;
}

void open_library() {
  Loaded& l = loaded();
  // Never closed: libcurl stays mapped for the rest of the process.
  void* h = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    l.failure = std::string("cannot open ") + kSoname + ": " + (why ? why : "unknown error");
    return;
  }
  CurlFunctions& f = l.functions;
  const bool all = bind(h, "curl_global_init", f.global_init) && bind(h, "curl_easy_init", f.easy_init) &&
                   bind(h, "curl_easy_cleanup", f.easy_cleanup) && bind(h, "curl_easy_reset", f.easy_reset) &&
                   bind(h, "curl_easy_setopt", f.easy_setopt) && bind(h, "curl_easy_perform", f.easy_perform) &&
                   bind(h, "curl_easy_getinfo", f.easy_getinfo) && bind(h, "curl_slist_append", f.slist_append) &&
                   bind(h, "curl_slist_free_all", f.slist_free_all) && bind(h, "curl_url", f.url) &&
                   bind(h, "curl_url_cleanup", f.url_cleanup) && bind(h, "curl_url_get", f.url_get) &&
                   bind(h, "curl_url_set", f.url_set) && bind(h, "curl_free", f.free);
  if (!all) {
    l.failure = std::string(kSoname) + " lacks a function this program needs";
    return;
  }
  // Not thread-safe in older libcurl: done here, once, before any handle exists.
  if (f.global_init(CURL_GLOBAL_ALL) != CURLE_OK) l.failure = "libcurl could not be initialised";
}

std::once_flag once;

}  // namespace

void preload_curl(Runtime& runtime) {
  asio::post(runtime.context(), [] { std::call_once(once, open_library); });
}

const CurlFunctions& curl() {
  std::call_once(once, open_library);
  const Loaded& l = loaded();
  if (!l.failure.empty()) throw std::runtime_error(l.failure);
  return l.functions;
}

}  // namespace lumafen
