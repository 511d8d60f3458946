// Placeholder bodies so that the command line links while the conversation
// operations are written; each is replaced by its real implementation.
#include "session/accept.h"
#include "session/collect.h"
#include "session/delivery_tag.h"
#include "session/invite.h"
#include "session/key_packages.h"
#include "session/send.h"

namespace lumafen {

namespace {
std::unexpected<Error> not_built() { return fail(Error::state("not available in this build")); }
}  // namespace

Status publish_key_packages(Session&, const RelayClient&, std::size_t, const Clock&) { return not_built(); }
Result<DeliveryTag> delivery_tag(const Session&) { return not_built(); }
Status invite_peer(Session&, const RelayClient&, std::string_view, const Clock&) { return not_built(); }
Result<bool> accept_invitation(Session&, const RelayClient&) { return not_built(); }
Status send_message(Session&, const RelayClient&, std::string_view) { return not_built(); }
Result<std::vector<std::string>> collect_messages(Session&, const RelayClient&) { return not_built(); }

}  // namespace lumafen
