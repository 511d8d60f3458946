#pragma once
// What a recv or watch run showed, and its end awaited, as the tests that
// disturb such runs read them.
#include <chrono>
#include <string>
#include <vector>

#include "e2e/support/process.h"

namespace lumafen::test {

// The texts of the "< " lines of `out`; any other line must be one of
// `others`.
std::vector<std::string> texts_of(const std::string& out, const std::vector<std::string>& others);

// Waits for `run` to end by itself; one that has not ended within `timeout`
// is a failure and is killed, so that the test goes on.
ProcessResult ended(ChildProcess& run, std::chrono::milliseconds timeout);

}  // namespace lumafen::test
