#pragma once
// Where the command line and the environment come from. Kept behind small
// seams so that parsing and the passphrase step can be tested without a
// process of their own.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumafen {

// The raw bytes of an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Looks names up in the process's environment.
EnvLookup process_environment();

// main hands over argv once; parse_cli reads it back (program path first).
void remember_arguments(int argc, char** argv);
const std::vector<std::string>& process_arguments();

}  // namespace lumafen
