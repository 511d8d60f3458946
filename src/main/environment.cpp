#include "main/environment.h"

#include <cstdlib>

namespace lumafen {

namespace {
// Filled once by main before anything else runs; never changed afterwards.
std::vector<std::string>& argument_store() {
  static auto* args = new std::vector<std::string>();  // never destroyed: read until _Exit
  return *args;
}
}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

void remember_arguments(int argc, char** argv) {
  auto& args = argument_store();
  args.assign(argv, argv + argc);
}

const std::vector<std::string>& process_arguments() { return argument_store(); }

}  // namespace lumafen
