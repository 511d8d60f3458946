// Every relay test program starts without proxy settings from the machine
// it runs on; the proxy tests set their own.
#include <cstdlib>
#include <initializer_list>

namespace {

const bool cleaned = [] {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"})
    unsetenv(name);
  return true;
}();

}  // namespace
