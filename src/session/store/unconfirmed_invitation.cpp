#include "session/store/unconfirmed_invitation.h"

#include "common/reader.h"
#include "common/writer.h"

namespace lumafen {

namespace {

// Three blocks, each a u32 big-endian length and its bytes: group id, peer,
// Welcome.
void block(Writer& w, BytesView b) {
  w.u32(static_cast<std::uint32_t>(b.size()));
  w.bytes(b);
}

bool read_block(Reader& r, BytesView& out) {
  std::uint32_t n = 0;
  return r.u32(n) && r.bytes(n, out);
}

Bytes entry_key() { return to_bytes(as_bytes(INVITATION_ENTRY)); }

}  // namespace

void record_invitation(MlsProvider& provider, const UnconfirmedInvitation& invitation) {
  Writer w;
  w.reserve(12 + invitation.group_id.size() + invitation.peer.size() + invitation.welcome.size());
  block(w, invitation.group_id);
  block(w, as_bytes(invitation.peer));
  block(w, invitation.welcome);
  provider.put(entry_key(), w.take());
}

void clear_invitation(MlsProvider& provider) { provider.erase(as_bytes(INVITATION_ENTRY)); }

Result<std::optional<UnconfirmedInvitation>> recorded_invitation(const MlsProvider& provider) {
  auto value = provider.get(as_bytes(INVITATION_ENTRY));
  if (!value) return std::optional<UnconfirmedInvitation>{};
  Reader r(*value);
  BytesView group_id, peer, welcome;
  if (!read_block(r, group_id) || !read_block(r, peer) || !read_block(r, welcome) || !r.empty())
    return fail(Error::crypto("state is corrupt"));
  return UnconfirmedInvitation{to_bytes(group_id), std::string(as_chars(peer)), to_bytes(welcome)};
}

}  // namespace lumafen
