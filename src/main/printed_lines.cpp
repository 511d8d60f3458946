/*
 * Builds the text of every line the subcommands print, as plain strings; writing them is left to
 * the callers. Labels in the init and status lines are padded so that their values start in the
 * same column.
 */
#include "main/printed_lines.h"

#include "common/hex.h"
#include "common/utf8.h"

namespace lumafen::lines {

namespace {
std::string count(std::uint64_t n) { return std::to_string(n); }
}  // namespace

std::vector<std::string> init(std::string_view account, const std::filesystem::path& dir, std::uint64_t packages) {
  return {
      "identity created: " + std::string(account),
      "state:            " + utf8_lossy(as_bytes(dir.native())),
      "published:        " + count(packages) + " key packages",
  };
}

std::string published(std::uint64_t packages) { return "published " + count(packages) + " key packages"; }

std::string status_account(std::string_view account) { return "account:      " + std::string(account); }
std::string status_conversation(bool has_conversation) {
  return std::string("conversation: ") + (has_conversation ? "yes" : "none");
}
// The tag's raw bytes are shown hex-encoded.
std::string status_delivery_tag(BytesView tag) { return "delivery tag: " + hex_encode(tag); }

std::string invited(std::string_view peer) { return "invited " + std::string(peer) + "; they should run `accept`"; }
std::string joined() { return "joined the conversation"; }
std::string nothing_waiting() { return "nothing waiting"; }
std::string sent() { return "sent"; }
std::string received(std::string_view text) { return "< " + std::string(text); }
std::string watching(std::string_view account) { return "watching as " + std::string(account) + " (ctrl-c to stop)"; }
// The "! " prefix sets a failed poll apart from received lines, which start with "< ".
std::string poll_failed(const Error& e) { return "! " + error_display(e); }
std::string waiting_for_turn() { return "waiting for another lumafen run on this session"; }

}  // namespace lumafen::lines
