#pragma once
// Loading the public known-answer files of the engine's tests.
#include <string>

#include "testlib/vector_files.h"

namespace lumafen::mls::testing {

using lumafen::test::hex_field;

inline nlohmann::json load_vector_file(const std::string& name) {
  auto j = lumafen::test::load_json("mls/" + name);
  return j.is_discarded() ? nlohmann::json::array() : j;
}

}  // namespace lumafen::mls::testing
