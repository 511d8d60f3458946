#pragma once
// "session.json": the clear-text half of a session directory.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"

namespace lumafen {

struct SessionMeta {
  std::string account;
  Bytes public_key;
  std::optional<Bytes> group_id;
  bool operator==(const SessionMeta&) const = default;
};

inline constexpr char SESSION_META_FILE[] = "session.json";

// The file's exact five-line form, without a line feed after the last line.
std::string encode_session_meta(const SessionMeta& meta);
// The record in `text`, or the description of its first fault followed by
// " at line {} column {}".
std::expected<SessionMeta, std::string> parse_session_meta(std::string_view text);

// The file in the session directory open as `dirfd`: State "no session
// here: {}" or State "corrupt: {}".
Result<SessionMeta> read_session_meta(int dirfd);
// State "cannot write: {}". A file that holds these bytes already is not
// written again.
Status write_session_meta(int dirfd, const SessionMeta& meta);

}  // namespace lumafen
