/*
 * Renders an Error in two forms. For users it is a level prefix such as "relay: " before the text.
 * For debugging, the kind names are wrapped around the text, which debug_quoted quotes and
 * escapes. The Luma level adds a second layer that names its own kind.
 */
#include "common/error.h"

#include "common/utf8.h"

namespace lumafen {

namespace {
const char* luma_prefix(LumaError::Kind k) {
  switch (k) {
    case LumaError::Kind::Identity: return "identity: ";
    case LumaError::Kind::Group: return "group: ";
    case LumaError::Kind::Message: return "message: ";
    case LumaError::Kind::Crypto: return "crypto: ";
  }
  // Reached only for a Kind value outside the enumerators, such as one cast from an integer.
  return "";
}
const char* luma_name(LumaError::Kind k) {
  switch (k) {
    case LumaError::Kind::Identity: return "Identity";
    case LumaError::Kind::Group: return "Group";
    case LumaError::Kind::Message: return "Message";
    case LumaError::Kind::Crypto: return "Crypto";
  }
  return "";
}
}  // namespace

std::string error_display(const Error& e) {
  switch (e.kind) {
    case Error::Kind::Luma: return luma_prefix(e.luma.kind) + e.luma.text;
    case Error::Kind::Relay: return "relay: " + e.text;
    case Error::Kind::State: return "local state: " + e.text;
  }
  return {};
}

std::string luma_error_debug(const LumaError& e) {
  return std::string(luma_name(e.kind)) + "(" + debug_quoted(e.text) + ")";
}

std::string error_debug(const Error& e) {
  switch (e.kind) {
    // For example, Error::group("x") debugs as Luma(Group("x")) and displays as group: x.
    case Error::Kind::Luma: return "Luma(" + luma_error_debug(e.luma) + ")";
    case Error::Kind::Relay: return "Relay(" + debug_quoted(e.text) + ")";
    case Error::Kind::State: return "State(" + debug_quoted(e.text) + ")";
  }
  return {};
}

std::unique_ptr<BoxedError> box_error(Error e) { return std::make_unique<BoxedError>(std::move(e)); }

}  // namespace lumafen
