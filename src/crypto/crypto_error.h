#pragma once
// The crypto layer's own small result type; callers above turn it into Error.
#include <expected>
#include <string>

namespace lumafen {

struct CryptoError {
  std::string message;
};

template <class T>
using CryptoResult = std::expected<T, CryptoError>;

inline std::unexpected<CryptoError> crypto_fail(std::string message) {
  return std::unexpected<CryptoError>(CryptoError{std::move(message)});
}

}  // namespace lumafen
