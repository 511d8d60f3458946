#pragma once
// Every line the subcommands print, in one place so that their labels stay
// aligned and their words fixed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"

namespace lumafen::lines {

// `dir` is shown as typed, its invalid UTF-8 replaced by U+FFFD.
std::vector<std::string> init(std::string_view account, const std::filesystem::path& dir, std::uint64_t packages);
std::string published(std::uint64_t packages);

std::string status_account(std::string_view account);
std::string status_conversation(bool has_conversation);
std::string status_delivery_tag(BytesView tag);

std::string invited(std::string_view peer);
std::string joined();
std::string nothing_waiting();
std::string sent();
std::string received(std::string_view text);
std::string watching(std::string_view account);
// The watch loop's report of a failed poll, for standard error.
std::string poll_failed(const Error& e);
// For standard error, when another run on the session has its turn.
std::string waiting_for_turn();

}  // namespace lumafen::lines
