#pragma once
// Whole-file reads and crash-safe whole-file replacement for the session
// directory. Failures carry the errno value so callers choose their own text.
#include <expected>
#include <filesystem>

#include "common/bytes.h"

namespace lumafen {

using OsResult = std::expected<void, int>;

std::expected<Bytes, int> read_whole_file(const std::filesystem::path& path);

// The temporary file a replacement of `target` is written to first.
std::filesystem::path replacement_path(const std::filesystem::path& target);

// Makes `content` the whole content of `target` so that an interruption at
// any moment leaves either the old or the new content: it is written to
// replacement_path(target), given the old file's permission bits (a new file
// gets 0666 less the umask), flushed, renamed over `target`, and the directory
// is flushed. A failure removes the temporary file; one left by a killed
// process is replaced.
OsResult replace_file(const std::filesystem::path& target, BytesView content);

// Creates `dir` and its missing parents with 0777 less the umask. An existing
// directory is accepted; an empty path creates nothing.
OsResult create_dir_all(const std::filesystem::path& dir);

}  // namespace lumafen
