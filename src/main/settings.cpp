/*
 * Returns the version string and default passphrase fixed in at build time.
 */
#include "main/settings.h"

namespace lumafen {

const char* program_version() { return LUMAFEN_VERSION; }
const char* default_passphrase() { return LUMAFEN_DEFAULT_PASSPHRASE; }

}  // namespace lumafen
