/*
 * Writes a fatal report on standard error, "thread 'NAME' panicked", an optional " at FILE:LINE",
 * a colon, then the message, and aborts without unwinding. panic passes its call site. The
 * terminate handler set by install_panic_report sends the current exception's text, or a fixed
 * text, through the same report with no place. os_error_debug formats a system_error's code and
 * quoted message.
 */
#include "main/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <pthread.h>
#include <unistd.h>

#include "common/utf8.h"

namespace lumafen {

namespace {

std::string thread_name() {
  // The main thread's id equals the process id, so it is named "main" without asking pthread.
  if (gettid() == getpid()) return "main";
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0]) return buf;
  return "<unnamed>";
}

[[noreturn]] void report_and_abort(const std::string& place, std::string_view message) {
  std::string report = "thread '" + thread_name() + "' panicked" + place + ":\n" + std::string(message) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

[[noreturn]] void on_terminate() {
  std::string message = "terminate called without an active exception";
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "an exception of unknown type";
    }
  }
  report_and_abort("", message);
}

}  // namespace

void panic(std::string_view message, std::source_location where) {
  // The place relative to the source tree, not to the build machine.
  std::string_view file = where.file_name();
  // For example "/home/b/proj/src/main/x.cpp" becomes "src/main/x.cpp"; rfind picks the last
  // "/src/".
  if (const auto at = file.rfind("/src/"); at != std::string_view::npos) file.remove_prefix(at + 1);
  report_and_abort(" at " + std::string(file) + ":" + std::to_string(where.line()), message);
}

void install_panic_report() { std::set_terminate(on_terminate); }

std::string os_error_debug(const std::system_error& e) {
  return "Os { code: " + std::to_string(e.code().value()) + ", message: " + debug_quoted(e.code().message()) + " }";
}

}  // namespace lumafen
