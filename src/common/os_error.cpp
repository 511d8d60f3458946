#include "common/os_error.h"

#include <cstring>

namespace lumafen {

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns its text, which need not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace lumafen
