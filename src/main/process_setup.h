#pragma once
// What the process sets up before anything else runs.

namespace lumafen {

// Reopens each closed standard descriptor (0, 1, 2) on /dev/null, so that a
// program started with closed output runs normally and its lines vanish.
// Aborts without a word when the null device cannot be opened.
void ensure_standard_descriptors();

// Writes to a pipe whose reader is gone then fail with EPIPE instead of
// ending the process. Aborts with a message when it cannot be set.
void ignore_broken_pipe();

}  // namespace lumafen
