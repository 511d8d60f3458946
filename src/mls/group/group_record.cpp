/*
 * Turns group states and key-package entries into versioned binary records and back, and builds
 * the storage keys they are kept under. The encoders write fields through Writer in one fixed
 * order, and the decoders read them back through Reader in that same order. Each decoder checks
 * the version first, bounds every flag byte and refuses bytes left over at the end. encode_sized
 * runs an encoder twice so the final buffer is sized once. store_group_state and group_stored
 * connect the records to the storage's write and read callbacks. Any change to a field's position
 * must be made in the encoder and its decoder alike.
 */
#include "mls/group/group_record.h"

#include <array>
#include <string_view>
#include <utility>

#include "common/reader.h"
#include "common/writer.h"
#include "crypto/cipher_suite.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {

namespace {

constexpr std::string_view GROUP_PREFIX = "MlsGroupState";
constexpr std::string_view KEY_PACKAGE_PREFIX = "MlsKeyPackage";

// For example, the prefix "MlsKeyPackage" with a 2-byte ref gives the 13 prefix bytes, a 4-byte
// length holding 2, then the 2 ref bytes: 19 bytes in all.
Bytes record_key(std::string_view prefix, BytesView id) {
  Writer w;
  w.bytes(as_bytes(prefix));
  w.u32(static_cast<std::uint32_t>(id.size()));
  w.bytes(id);
  return w.take();
}

Status put_bytes(Writer& w, BytesView b) {
  // Each field carries a varint length prefix, and the call fails when Writer's varint_bytes
  // refuses the length.
  if (!w.varint_bytes(b)) return fail(Errc::too_long, "record field too long");
  return ok();
}

Status get_bytes(Reader& r, BytesView& out) {
  if (!r.varint_bytes(out)) return fail(Errc::malformed, "truncated record field");
  return ok();
}

Status get_secret(Reader& r, SecretBytes& out) {
  BytesView v;
  LF_MLS_TRY(get_bytes(r, v));
  // The view points into the record, so the secret is copied into its own SecretBytes here.
  out = SecretBytes(v);
  return ok();
}

Status get_u8(Reader& r, std::uint8_t& v, std::uint8_t max) {
  // `max` is the highest value allowed, so a boolean flag passes max 1 and a byte of 2 is refused.
  if (!r.u8(v) || v > max) return fail(Errc::malformed, "bad record flag");
  return ok();
}

// Encodes a wire structure as one opaque field of its own.
template <class T>
Status put_structure(Writer& w, const T& value) {
  // The structure's own encoding is wrapped in a length prefix, so decoding can hand deserialize
  // exactly that field's bytes.
  auto bytes = serialize(value);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return put_bytes(w, *bytes);
}

template <class T>
Status get_structure(Reader& r, T& out) {
  BytesView v;
  LF_MLS_TRY(get_bytes(r, v));
  auto value = deserialize<T>(v);
  if (!value) return std::unexpected(std::move(value).error());
  out = std::move(*value);
  return ok();
}

// The epoch secrets in their record order.
template <class S>
auto secret_slots(S& s) {
  // Encoding and decoding both walk this one array of nine slots, which keeps them in step.
  // Reordering the array changes the record layout.
  return std::array{&s.sender_data_secret, &s.encryption_secret, &s.exporter_secret,
                    &s.epoch_authenticator, &s.external_secret,  &s.confirmation_key,
                    &s.membership_key,      &s.resumption_psk,   &s.init_secret};
}

Status encode_epoch(Writer& w, const EpochState& e) {
  LF_MLS_TRY(put_structure(w, e.context));
  auto tree = e.tree.serialize();
  if (!tree) return std::unexpected(std::move(tree).error());
  LF_MLS_TRY(put_bytes(w, *tree));
  // The own private keys are written as a count, then node index and key pairs in the map's order.
  w.u32(e.own.leaf_index);
  w.u32(static_cast<std::uint32_t>(e.own.keys.size()));
  for (const auto& [node, key] : e.own.keys) {
    w.u32(node);
    LF_MLS_TRY(put_bytes(w, key.view()));
  }
  for (const SecretBytes* secret : secret_slots(e.secrets)) LF_MLS_TRY(put_bytes(w, secret->view()));
  w.u8(e.secret_tree ? 1 : 0);
  if (e.secret_tree) {
    // encode returns SecretBytes, so the serialized secret-tree state is itself kept as a secret
    // until it is written.
    const SecretBytes state = e.secret_tree->encode();
    LF_MLS_TRY(put_bytes(w, state.view()));
  }
  return put_bytes(w, e.interim_transcript_hash);
}

Status decode_epoch(Reader& r, const JoinSettings& settings, EpochState& e) {
  LF_MLS_TRY(get_structure(r, e.context));
  // The suite is needed below to decode the secret tree.
  const CipherSuite* suite = find_cipher_suite(e.context.cipher_suite);
  if (suite == nullptr) return fail(Errc::unknown_value, "record names an unknown cipher suite");
  BytesView tree;
  LF_MLS_TRY(get_bytes(r, tree));
  auto parsed = RatchetTree::deserialize(tree);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  e.tree = std::move(*parsed);
  std::uint32_t count = 0;
  if (!r.u32(e.own.leaf_index) || !r.u32(count)) return fail(Errc::malformed, "truncated private keys");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t node = 0;
    if (!r.u32(node)) return fail(Errc::malformed, "truncated private keys");
    // Writing through operator[] means that a node index repeated in a record keeps the later key.
    LF_MLS_TRY(get_secret(r, e.own.keys[node]));
  }
  for (SecretBytes* secret : secret_slots(e.secrets)) LF_MLS_TRY(get_secret(r, *secret));
  std::uint8_t has_tree = 0;
  LF_MLS_TRY(get_u8(r, has_tree, 1));
  if (has_tree) {
    BytesView state;
    LF_MLS_TRY(get_bytes(r, state));
    // The stored sender_ratchet settings are used to rebuild the tree.
    auto st = SecretTree::decode(*suite, state, settings.sender_ratchet);
    if (!st) return fail(Errc::malformed, st.error().message);
    // The secret tree must cover exactly as many leaves as the ratchet tree.
    if (st->leaf_count() != e.tree.leaf_count()) return fail(Errc::malformed, "secret tree of another width");
    e.secret_tree = std::move(*st);
  }
  BytesView interim;
  LF_MLS_TRY(get_bytes(r, interim));
  e.interim_transcript_hash = to_bytes(interim);
  return ok();
}

Status encode_group(Writer& w, const GroupState& s) {
  // The settings come first, in the same order decode_group_record reads them.
  w.u16(RECORD_VERSION);
  const JoinSettings& j = s.settings;
  w.u32(j.padding_size);
  w.u32(j.max_past_epochs);
  w.u32(j.number_of_resumption_psks);
  w.u32(j.sender_ratchet.out_of_order_tolerance);
  w.u32(j.sender_ratchet.maximum_forward_distance);
  // The enums are written as single bytes. Decoding accepts 1 to 2 for outgoing and 1 to 3 for
  // incoming.
  w.u8(static_cast<std::uint8_t>(j.outgoing));
  w.u8(static_cast<std::uint8_t>(j.incoming));
  w.u8(j.use_ratchet_tree_extension ? 1 : 0);
  w.u8(s.active ? 1 : 0);
  LF_MLS_TRY(encode_epoch(w, s.epoch));
  w.u32(static_cast<std::uint32_t>(s.pending_proposals.size()));
  for (const auto& p : s.pending_proposals) {
    LF_MLS_TRY(put_bytes(w, p.ref.value));
    LF_MLS_TRY(put_structure(w, p.proposal));
    LF_MLS_TRY(put_structure(w, p.sender));
  }
  w.u8(s.pending_commit ? 1 : 0);
  // A pending commit's next epoch uses the same epoch layout as the current one.
  if (s.pending_commit) LF_MLS_TRY(encode_epoch(w, s.pending_commit->next));
  return ok();
}

Status check_version(Reader& r) {
  std::uint16_t version = 0;
  if (!r.u16(version)) return fail(Errc::malformed, "empty record");
  if (version != RECORD_VERSION) return fail(Errc::unknown_value, "record of another version");
  return ok();
}

// Writes once to learn the size, then again into a buffer of that size, so
// that no reallocation leaves pieces of the secrets in freed memory.
template <class F>
Result<Bytes> encode_sized(F&& body) {
  std::size_t size = 0;
  {
    Writer probe;
    // The body must write the same bytes in both passes for the measured size to fit the second
    // buffer.
    LF_MLS_TRY(body(probe));
    size = probe.size();
    Bytes scratch = probe.take();
    // The probe's bytes are wiped before its buffer is freed at the end of this scope.
    wipe(scratch);
  }
  Writer w;
  // With the measured size reserved, the second pass writes into one buffer without growing it.
  w.reserve(size);
  LF_MLS_TRY(body(w));
  return w.take();
}

}  // namespace

Bytes group_record_key(BytesView group_id) { return record_key(GROUP_PREFIX, group_id); }
Bytes key_package_record_key(BytesView key_package_ref) { return record_key(KEY_PACKAGE_PREFIX, key_package_ref); }

Result<Bytes> encode_group_record(const GroupState& state) {
  return encode_sized([&](Writer& w) { return encode_group(w, state); });
}

bool group_stored(const Storage& storage, BytesView group_id) {
  bool found = false;
  const Bytes key = group_record_key(group_id);
  // The read callback sets `found` only if a record exists under the key, whatever its contents.
  storage.read([&](const StorageReader& r) { found = r.get(key).has_value(); });
  return found;
}

Result<GroupState> decode_group_record(BytesView record) {
  Reader r(record);
  LF_MLS_TRY(check_version(r));
  GroupState s;
  JoinSettings& j = s.settings;
  std::uint8_t outgoing = 0, incoming = 0, tree_ext = 0, active = 0;
  // The reads short-circuit, so the first truncated field stops decoding.
  if (!r.u32(j.padding_size) || !r.u32(j.max_past_epochs) || !r.u32(j.number_of_resumption_psks) ||
      !r.u32(j.sender_ratchet.out_of_order_tolerance) || !r.u32(j.sender_ratchet.maximum_forward_distance)) {
    return fail(Errc::malformed, "truncated join settings");
  }
  LF_MLS_TRY(get_u8(r, outgoing, 2));
  LF_MLS_TRY(get_u8(r, incoming, 3));
  LF_MLS_TRY(get_u8(r, tree_ext, 1));
  LF_MLS_TRY(get_u8(r, active, 1));
  // Zero is not a policy value, so with the maxima above the accepted ranges are 1 to 2 for
  // outgoing and 1 to 3 for incoming.
  if (outgoing == 0 || incoming == 0) return fail(Errc::malformed, "bad wire format policy");
  j.outgoing = static_cast<OutgoingWireFormat>(outgoing);
  j.incoming = static_cast<IncomingWireFormat>(incoming);
  j.use_ratchet_tree_extension = tree_ext == 1;
  s.active = active == 1;
  // The decoded settings are passed on so that each secret tree is rebuilt with the stored
  // sender_ratchet values.
  LF_MLS_TRY(decode_epoch(r, j, s.epoch));
  std::uint32_t count = 0;
  if (!r.u32(count)) return fail(Errc::malformed, "truncated proposals");
  for (std::uint32_t i = 0; i < count; ++i) {
    PendingProposal p;
    BytesView ref;
    LF_MLS_TRY(get_bytes(r, ref));
    p.ref.value = to_bytes(ref);
    LF_MLS_TRY(get_structure(r, p.proposal));
    LF_MLS_TRY(get_structure(r, p.sender));
    s.pending_proposals.push_back(std::move(p));
  }
  std::uint8_t has_commit = 0;
  LF_MLS_TRY(get_u8(r, has_commit, 1));
  if (has_commit) {
    PendingCommit commit;
    LF_MLS_TRY(decode_epoch(r, j, commit.next));
    s.pending_commit = std::move(commit);
  }
  if (!r.empty()) return fail(Errc::left_over, "bytes left over in the group record");
  return s;
}

Status store_group_state(Storage& storage, const GroupState& state) {
  auto record = encode_group_record(state);
  if (!record) return std::unexpected(std::move(record).error());
  Bytes key = group_record_key(state.epoch.context.group_id);
  // Both the key and the record are moved into the storage write. Any record already under this
  // group id is replaced.
  storage.write([&](StorageWriter& w) { w.put(std::move(key), std::move(*record)); });
  return ok();
}

Result<Bytes> encode_key_package_record(const KeyPackageEntry& entry) {
  return encode_sized([&](Writer& w) -> Status {
    // Key-package records share RECORD_VERSION with group records, and check_version reads it for
    // both.
    w.u16(RECORD_VERSION);
    LF_MLS_TRY(put_structure(w, entry.key_package));
    LF_MLS_TRY(put_bytes(w, entry.init_private_key.view()));
    return put_bytes(w, entry.encryption_private_key.view());
  });
}

Result<KeyPackageEntry> decode_key_package_record(BytesView record) {
  Reader r(record);
  LF_MLS_TRY(check_version(r));
  KeyPackageEntry entry;
  LF_MLS_TRY(get_structure(r, entry.key_package));
  LF_MLS_TRY(get_secret(r, entry.init_private_key));
  LF_MLS_TRY(get_secret(r, entry.encryption_private_key));
  if (!r.empty()) return fail(Errc::left_over, "bytes left over in the key package record");
  return entry;
}

}  // namespace lumafen::mls
