#pragma once
// Whole-file reads and crash-safe whole-file replacement inside a session
// directory, named relative to the directory's descriptor so that a
// directory moved or replaced meanwhile is never the one touched. Failures
// carry the errno value so callers choose their own text.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace lumafen {

using OsResult = std::expected<void, int>;

// A failed replacement, and whether the new content is in place all the
// same: only the directory's flush after the rename failed.
struct ReplaceFailure {
  int err = 0;
  bool renamed = false;
};
using ReplaceResult = std::expected<void, ReplaceFailure>;

// The file `name` in the directory open as `dirfd`.
std::expected<Bytes, int> read_file_at(int dirfd, const char* name);

// The temporary file a replacement of `name` is written to first.
std::string replacement_name(std::string_view name);

// Makes `content` the whole content of `name` in the directory open as
// `dirfd` so that an interruption at any moment leaves either the old or the
// new content: it is written to replacement_name(name), given the old file's
// permission bits (a new file gets 0666 less the umask), flushed, renamed
// over `name`, and the directory is flushed. A failure before the rename
// removes the temporary file; one left by a killed process is replaced.
ReplaceResult replace_file_at(int dirfd, const char* name, BytesView content);

// Creates `dir` and its missing parents with 0777 less the umask. An existing
// directory is accepted; an empty path creates nothing.
OsResult create_dir_all(const std::filesystem::path& dir);

}  // namespace lumafen
