/*
 * Takes LUMAFEN_PASSPHRASE through an injectable lookup, falling back to default_passphrase when
 * it is unset or not valid UTF-8.
 */
#include "main/passphrase.h"

#include "common/utf8.h"
#include "main/settings.h"

namespace lumafen {

std::string read_passphrase(const EnvLookup& env) {
  if (auto value = env("LUMAFEN_PASSPHRASE"); value && utf8_valid(*value)) return std::move(*value);
  return default_passphrase();
}

std::string read_passphrase() { return read_passphrase(process_environment()); }

}  // namespace lumafen
