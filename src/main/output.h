#pragma once
// The program's own lines on standard output, each passed on whole at its
// line feed whether standard output is a terminal, a pipe or a file.
#include <optional>
#include <string_view>

namespace lumafen {

// Writes `line` and a line feed. A failure (a reader that went away, a full
// disk) is remembered, never retried; the caller's work is already done.
void print_line(std::string_view line);

// Writes `line` and a line feed on standard error (the watch loop's report
// of a failed poll); a failure to write it changes nothing.
void print_error_line(std::string_view line);

// The errno of the first failed write since the process started, if any.
std::optional<int> output_failure();

}  // namespace lumafen
