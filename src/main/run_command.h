#pragma once
// The body of the program: parse, passphrase, then the chosen subcommand.
#include <expected>
#include <memory>
#include <optional>

#include "common/error.h"
#include "common/held_signals.h"
#include "common/runtime.h"

namespace lumafen {

using CommandResult = std::expected<void, std::unique_ptr<BoxedError>>;

// Runs on the main thread; blocking relay work goes to `runtime`'s workers.
// Help, version and usage errors end the process inside the parser. A
// command whose lines must not be cut short by a signal leaves its hold in
// `until_reported`, for the caller to end once the result is reported too.
CommandResult run_command(Runtime& runtime, std::optional<HeldSignals>& until_reported);

}  // namespace lumafen
