#pragma once
// Deposit tokens: a random message blind-signed by the relay's issuer,
// "message.randomizer.signature" in lowercase hex.
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "relay/relay_client.h"

namespace lumafen {

inline constexpr std::size_t TOKEN_MESSAGE_SIZE = 32;

// One issuance request; returns the token value for one deposit.
Result<std::string> issue_token(const RelayClient& relay);

std::string format_token(std::string_view message, std::string_view randomizer,
                         std::string_view signature);
// Lowercase hex of the randomizer when there is one.
std::optional<std::string> token_part_hex(const std::optional<BytesView>& randomizer);

}  // namespace lumafen
