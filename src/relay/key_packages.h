#pragma once
// Publishing the own key packages and claiming one of a peer's.
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "relay/relay_client.h"

namespace lumafen {

// The account text as one URL path segment: RFC 3986 unreserved bytes as
// they are, every other byte as %XX (upper-case hex).
std::string path_segment(std::string_view text);

// "." and ".." cannot travel as one segment: URL parsers treat them as steps
// in the path even when percent-encoded. Both requests refuse them with this.
inline constexpr const char* DOT_SEGMENT_ACCOUNT = "account text cannot be a url path segment";

Status post_key_packages(const RelayClient& relay, std::string_view account,
                         const std::vector<Bytes>& key_packages);
Result<Bytes> claim_key_package(const RelayClient& relay, std::string_view peer);

}  // namespace lumafen
