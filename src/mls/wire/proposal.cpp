/*
 * Codes the seven proposal bodies and the two tagged unions over them. Each union decode reads its
 * type and dispatches to one body decoder. Each encode writes the type derived from the variant
 * index, then visits the held body. So the order of alternatives in Proposal and ProposalOrRef
 * must match the numbering of their types.
 */
#include "mls/wire/proposal.h"

namespace lumafen::mls {

// The single-field proposals carry their body with no framing of their own.
Status decode(Reader& r, Add& out) { return decode(r, out.key_package); }
Status encode(Writer& w, const Add& v) { return encode(w, v.key_package); }
Status decode(Reader& r, Update& out) { return decode(r, out.leaf_node); }
Status encode(Writer& w, const Update& v) { return encode(w, v.leaf_node); }
Status decode(Reader& r, Remove& out) { return decode(r, out.removed); }
Status encode(Writer& w, const Remove& v) { return encode(w, v.removed); }
Status decode(Reader& r, PreSharedKey& out) { return decode(r, out.psk); }
Status encode(Writer& w, const PreSharedKey& v) { return encode(w, v.psk); }

// Fields in wire order: group id, version, cipher suite, extensions; encode keeps the same order.
Status decode(Reader& r, ReInit& out) {
  LF_MLS_TRY(decode_opaque(r, out.group_id));
  LF_MLS_TRY(decode(r, out.version));
  LF_MLS_TRY(decode(r, out.cipher_suite));
  return decode_vector(r, out.extensions);
}

Status encode(Writer& w, const ReInit& v) {
  LF_MLS_TRY(encode_opaque(w, v.group_id));
  LF_MLS_TRY(encode(w, v.version));
  LF_MLS_TRY(encode(w, v.cipher_suite));
  return encode_vector(w, v.extensions);
}

Status decode(Reader& r, ExternalInit& out) { return decode_opaque(r, out.kem_output); }
Status encode(Writer& w, const ExternalInit& v) { return encode_opaque(w, v.kem_output); }
Status decode(Reader& r, GroupContextExtensions& out) { return decode_vector(r, out.extensions); }
Status encode(Writer& w, const GroupContextExtensions& v) { return encode_vector(w, v.extensions); }

namespace {

// Decodes into a local T and moves it into out only after success, so a failed decode leaves
// out.value as it was.
template <class T>
Status decode_as(Reader& r, Proposal& out) {
  T body;
  LF_MLS_TRY(decode(r, body));
  out.value = std::move(body);
  return ok();
}

}  // namespace

Status decode(Reader& r, Proposal& out) {
  ProposalType type{};
  LF_MLS_TRY(decode(r, type));
  switch (type) {
    case ProposalType::add:
      return decode_as<Add>(r, out);
    case ProposalType::update:
      return decode_as<Update>(r, out);
    case ProposalType::remove:
      return decode_as<Remove>(r, out);
    case ProposalType::psk:
      return decode_as<PreSharedKey>(r, out);
    case ProposalType::reinit:
      return decode_as<ReInit>(r, out);
    case ProposalType::external_init:
      return decode_as<ExternalInit>(r, out);
    case ProposalType::group_context_extensions:
      return decode_as<GroupContextExtensions>(r, out);
  }
  // A value the switch does not name, such as 0 or 8, falls out of it to here.
  return fail(Errc::unknown_value, "proposal type " + std::to_string(static_cast<unsigned>(type)));
}

Status encode(Writer& w, const Proposal& v) {
  // Example: a held Remove sits at variant index 2, so this writes proposal type 3, then its
  // 32-bit index.
  LF_MLS_TRY(encode(w, v.proposal_type()));
  return std::visit([&w](const auto& body) { return encode(w, body); }, v.value);
}

Status decode(Reader& r, ProposalRef& out) { return decode_opaque(r, out.value); }
Status encode(Writer& w, const ProposalRef& v) { return encode_opaque(w, v.value); }

Status decode(Reader& r, ProposalOrRef& out) {
  ProposalOrRefType type{};
  LF_MLS_TRY(decode(r, type));
  switch (type) {
    case ProposalOrRefType::proposal: {
      // Same pattern as decode_as: out is assigned only after the inner decode succeeds.
      Proposal p;
      LF_MLS_TRY(decode(r, p));
      out.value = std::move(p);
      return ok();
    }
    case ProposalOrRefType::reference: {
      ProposalRef ref;
      LF_MLS_TRY(decode(r, ref));
      out.value = std::move(ref);
      return ok();
    }
  }
  return fail(Errc::unknown_value, "proposal-or-ref type " + std::to_string(static_cast<unsigned>(type)));
}

Status encode(Writer& w, const ProposalOrRef& v) {
  // type() maps index 0 to proposal and any other index to reference, matching the alternatives'
  // order.
  LF_MLS_TRY(encode(w, v.type()));
  return std::visit([&w](const auto& body) { return encode(w, body); }, v.value);
}

}  // namespace lumafen::mls
