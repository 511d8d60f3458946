// Placeholder bodies so that the layers above link while the group layer is
// written; each is replaced by its real implementation.
#include "mls/group/group.h"
#include "mls/group/key_packages.h"

namespace lumafen::mls {

namespace {
std::unexpected<MlsError> not_built() { return fail(Errc::invalid, "not built yet"); }
}  // namespace

Result<BuiltKeyPackage> build_key_package(CipherSuiteId, const LeafParameters&, const SignerRef&, RandomSource&) {
  return not_built();
}
Result<Bytes> store_key_package(Storage&, const BuiltKeyPackage&) { return not_built(); }
Result<Bytes> encode_key_package(const KeyPackage& kp) { return serialize(kp); }
Result<KeyPackage> decode_key_package(BytesView bytes) { return deserialize<KeyPackage>(bytes); }
Status validate_key_package(const KeyPackage&, CipherSuiteId, BytesView, std::uint64_t) { return not_built(); }

Result<Group> Group::create(EngineContext, BytesView, const GroupSettings&, const LeafParameters&, const SignerRef&) {
  return not_built();
}
Result<std::optional<Group>> Group::load(const Storage&, BytesView) { return not_built(); }
Result<AddMembersOutput> Group::add_members(EngineContext, std::span<const KeyPackage>, const SignerRef&) {
  return not_built();
}
Result<CommitOutput> Group::commit_update(EngineContext, const SignerRef&) { return not_built(); }
Result<CommitOutput> Group::commit_remove(EngineContext, std::uint32_t, const SignerRef&) { return not_built(); }
Status Group::merge_pending_commit(EngineContext) { return not_built(); }
Result<MlsMessage> Group::propose_update(EngineContext, const SignerRef&) { return not_built(); }
Result<MlsMessage> Group::propose_remove(EngineContext, std::uint32_t, const SignerRef&) { return not_built(); }
Result<MlsMessage> Group::create_application_message(EngineContext, BytesView, const SignerRef&) {
  return not_built();
}
Result<ProcessedMessage> Group::process_message(EngineContext, const MlsMessage&) { return not_built(); }
Status Group::store_pending_proposal(EngineContext, const ReceivedProposal&) { return not_built(); }
Status Group::merge_staged_commit(EngineContext, StagedCommit) { return not_built(); }
Result<SecretBytes> Group::export_secret(std::string_view, BytesView, std::size_t) const { return not_built(); }
Result<StagedWelcome> stage_welcome(EngineContext, const Welcome&, const JoinSettings&) { return not_built(); }
Result<Group> join_group(EngineContext, StagedWelcome) { return not_built(); }

}  // namespace lumafen::mls

