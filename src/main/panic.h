#pragma once
// The fatal-error path for an expectation that does not hold: a report on
// standard error, then abort. Nothing is unwound and nothing is saved.
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

namespace lumafen {

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Reports an exception that escapes any thread the same way, then aborts.
void install_panic_report();

// An operating-system error as `Os { code: 11, message: "..." }`.
std::string os_error_debug(const std::system_error& e);

}  // namespace lumafen
