#pragma once
// Reading the HPKE vector files under tests/data/hpke.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/hex.h"

namespace lumafen::test {

inline nlohmann::json load_hpke_vectors(const std::string& name) {
  std::ifstream in(std::string(LUMAFEN_TEST_DATA) + "/hpke/" + name);
  EXPECT_TRUE(in) << name;
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

inline Bytes hex_field(const nlohmann::json& j, const char* key) {
  auto b = hex_decode(j.at(key).get<std::string>());
  EXPECT_TRUE(b) << key;
  return b.value_or(Bytes{});
}

}  // namespace lumafen::test
