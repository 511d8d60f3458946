#pragma once
// Reading the ML-KEM and X-Wing vector files under tests/data.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/hex.h"

namespace lumafen::test {

inline std::string read_data_file(const std::string& rel) {
  std::ifstream in(std::string(LUMAFEN_TEST_DATA) + "/" + rel, std::ios::binary);
  EXPECT_TRUE(in) << rel;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline nlohmann::json load_json(const std::string& rel) {
  return nlohmann::json::parse(read_data_file(rel), nullptr, /*allow_exceptions=*/false);
}

inline Bytes unhex(std::string_view s) {
  auto b = hex_decode(s);
  EXPECT_TRUE(b) << s.substr(0, 40);
  return b.value_or(Bytes{});
}

inline Bytes hex_field(const nlohmann::json& j, const char* key) { return unhex(j.at(key).get<std::string>()); }

// "name = hex" lines.
inline std::map<std::string, Bytes> load_assignments(const std::string& rel) {
  std::map<std::string, Bytes> out;
  std::istringstream in(read_data_file(rel));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    out[line.substr(0, eq)] = unhex(line.substr(eq + 3));
  }
  return out;
}

}  // namespace lumafen::test
