#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "common/held_signals.h"
#include "common/runtime.h"
#include "main/environment.h"
#include "main/panic.h"
#include "main/process_setup.h"
#include "main/run_command.h"

int main(int argc, char** argv) {
  using namespace lumafen;
  ensure_standard_descriptors();
  ignore_broken_pipe();
  install_panic_report();
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  remember_arguments(argc, argv);

  // A local, not a static: help and usage errors end the process while the
  // workers still run, and no destructor may pull the runtime from under them.
  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::system_error& e) {
    panic("Failed building the Runtime: " + os_error_debug(e));
  }

  // Ends after the error line is written: a signal held back while recv
  // showed its texts takes effect only then.
  std::optional<HeldSignals> until_reported;
  CommandResult result = run_command(*runtime, until_reported);
  runtime->stop();

  if (!result) {
    const std::string line = "Error: " + result.error()->debug() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);  // a failure to write it changes nothing
    return 1;
  }
  return 0;
}
