#pragma once
// The engine's own small result type: a short code and a message. The session
// layer turns it into its fixed phrases; the detail is for logs and tests.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "crypto/crypto_error.h"

namespace lumafen::mls {

enum class Errc : std::uint8_t {
  malformed,      // the bytes do not parse
  left_over,      // a whole-message decode that did not take all of its bytes
  unknown_value,  // a selector or type this engine cannot parse
  too_long,       // a value too long to encode
  invalid,        // parses, but breaks a rule of the protocol
  crypto,         // a cryptographic operation failed
};

struct MlsError {
  Errc code = Errc::malformed;
  std::string message;
};

template <class T>
using Result = std::expected<T, MlsError>;
using Status = Result<void>;

inline std::unexpected<MlsError> fail(Errc code, std::string message) {
  return std::unexpected<MlsError>(MlsError{code, std::move(message)});
}

inline Status ok() { return {}; }

// A failure of the crypto layer, as the engine reports it.
inline std::unexpected<MlsError> crypto_failure(const CryptoError& e) { return fail(Errc::crypto, e.message); }

}  // namespace lumafen::mls

// Returns early with the failure of an expression yielding a Result or Status.
#define LF_MLS_TRY(expr)                                               \
  do {                                                                 \
    if (auto lf_mls_try_ = (expr); !lf_mls_try_)                       \
      return std::unexpected(std::move(lf_mls_try_).error());          \
  } while (0)
