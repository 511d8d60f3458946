#pragma once
// The body of the program: parse, passphrase, then the chosen subcommand.
#include <expected>
#include <memory>

#include "common/error.h"
#include "common/runtime.h"

namespace lumafen {

using CommandResult = std::expected<void, std::unique_ptr<BoxedError>>;

// Runs on the main thread; blocking relay work goes to `runtime`'s workers.
// Help, version and usage errors end the process inside the parser.
CommandResult run_command(Runtime& runtime);

}  // namespace lumafen
