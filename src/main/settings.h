#pragma once
// Values fixed when the program is built.
namespace lumafen {

// "0.1.0"
const char* program_version();
// Used when LUMAFEN_PASSPHRASE is unset or not valid Unicode; set with
// -DLUMAFEN_DEFAULT_PASSPHRASE=... at configure time.
const char* default_passphrase();

}  // namespace lumafen
