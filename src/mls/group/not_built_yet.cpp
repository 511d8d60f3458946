// Placeholder bodies so that the layers above link while the group layer is
// written; each is replaced by its real implementation.
#include "mls/group/group.h"

namespace lumafen::mls {

namespace {
std::unexpected<MlsError> not_built() { return fail(Errc::invalid, "not built yet"); }
}  // namespace

Result<CommitOutput> Group::commit_update(EngineContext, const SignerRef&) { return not_built(); }
Result<CommitOutput> Group::commit_remove(EngineContext, std::uint32_t, const SignerRef&) { return not_built(); }
Result<MlsMessage> Group::propose_update(EngineContext, const SignerRef&) { return not_built(); }
Result<MlsMessage> Group::propose_remove(EngineContext, std::uint32_t, const SignerRef&) { return not_built(); }
Status Group::store_pending_proposal(EngineContext, const ReceivedProposal&) { return not_built(); }
Status Group::merge_staged_commit(EngineContext, StagedCommit) { return not_built(); }

}  // namespace lumafen::mls

#include "mls/group/handshake_processing.h"

namespace lumafen::mls {
Result<ProcessedMessage> process_handshake(const CipherSuite&, const GroupState&, const AuthenticatedContent&) {
  return fail(Errc::invalid, "not built yet");
}
}  // namespace lumafen::mls
