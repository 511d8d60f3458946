#pragma once
// Reading the HPKE vector files under tests/data/hpke.
#include <string>

#include "testlib/vector_files.h"

namespace lumafen::test {

inline nlohmann::json load_hpke_vectors(const std::string& name) { return load_json("hpke/" + name); }

}  // namespace lumafen::test
