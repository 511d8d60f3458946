#pragma once
// Where the passphrase of the session comes from. The user is never asked.
#include <string>

#include "main/environment.h"

namespace lumafen {

// LUMAFEN_PASSPHRASE when set and valid UTF-8 (unchanged, the empty value
// included), else the build's default_passphrase.
std::string read_passphrase(const EnvLookup& env);
std::string read_passphrase();

}  // namespace lumafen
