#pragma once
// The cipher suites the engine's known-answer tests run against.
#include <cstdint>

#include "crypto/cipher_suite.h"

namespace lumafen::mls::testing {

inline const CipherSuite* suite_under_test(std::uint16_t id) { return find_cipher_suite(id); }

}  // namespace lumafen::mls::testing
