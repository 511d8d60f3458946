#pragma once
// Reading the known-answer files under tests/data, for every test directory.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "common/hex.h"

namespace lumafen::test {

inline std::string read_data_file(const std::string& rel) {
  std::ifstream in(std::string(LUMAFEN_TEST_DATA) + "/" + rel, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << rel;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file that is missing or not JSON gives a discarded value and a failed expectation.
inline nlohmann::json load_json(const std::string& rel) {
  auto j = nlohmann::json::parse(read_data_file(rel), nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON: " << rel;
  return j;
}

inline Bytes unhex(std::string_view s) {
  auto b = hex_decode(s);
  EXPECT_TRUE(b) << "bad hex: " << s.substr(0, 40);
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
