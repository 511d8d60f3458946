#pragma once
// Loading the public known-answer files of the engine's tests.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common/bytes.h"
#include "common/hex.h"

namespace lumafen::mls::testing {

inline nlohmann::json load_vector_file(const std::string& name) {
  const std::string path = std::string(LUMAFEN_TEST_DATA) + "/mls/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  if (!in.good()) return nlohmann::json::array();
  return nlohmann::json::parse(in);
}

inline Bytes hex_field(const nlohmann::json& j, const char* key) {
  const auto bytes = hex_decode(j.at(key).get<std::string>());
  EXPECT_TRUE(bytes.has_value()) << "bad hex in " << key;
  return bytes.value_or(Bytes{});
}

}  // namespace lumafen::mls::testing
