#pragma once
// The program's one error type. Every fallible operation above src/crypto
// returns Result<T>; the error travels back unchanged to main.
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace lumafen {

struct LumaError {
  enum class Kind { Identity, Group, Message, Crypto };
  Kind kind;
  std::string text;
  bool operator==(const LumaError&) const = default;
};

struct Error {
  enum class Kind { Luma, Relay, State };
  Kind kind;
  LumaError luma;  // meaningful only for Kind::Luma
  std::string text;  // meaningful for Relay and State

  static Error identity(std::string t) { return luma_of(LumaError::Kind::Identity, std::move(t)); }
  static Error group(std::string t) { return luma_of(LumaError::Kind::Group, std::move(t)); }
  static Error message(std::string t) { return luma_of(LumaError::Kind::Message, std::move(t)); }
  static Error crypto(std::string t) { return luma_of(LumaError::Kind::Crypto, std::move(t)); }
  static Error relay(std::string t) { return Error{Kind::Relay, {}, std::move(t)}; }
  static Error state(std::string t) { return Error{Kind::State, {}, std::move(t)}; }

  // The text of whichever level holds one.
  const std::string& message_text() const { return kind == Kind::Luma ? luma.text : text; }
  bool operator==(const Error&) const = default;

 private:
  static Error luma_of(LumaError::Kind k, std::string t) {
    return Error{Kind::Luma, LumaError{k, std::move(t)}, {}};
  }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

std::string error_display(const Error& e);
std::string error_debug(const Error& e);
std::string luma_error_debug(const LumaError& e);

// The boxed form in which run_command hands a failure to main.
class BoxedError {
 public:
  explicit BoxedError(Error e) : e_(std::move(e)) {}
  std::string debug() const { return error_debug(e_); }
  std::string display() const { return error_display(e_); }
  const Error& error() const { return e_; }

 private:
  Error e_;
};
std::unique_ptr<BoxedError> box_error(Error e);

}  // namespace lumafen
