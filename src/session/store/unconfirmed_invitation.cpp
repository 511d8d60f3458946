/*
 * Keeps the invitations not yet confirmed as one storage entry. Each change reads the whole list,
 * edits it and writes it back whole through store, which erases the entry when the list is empty.
 * record_invitation keeps at most one invitation per peer by replacing it. An unreadable entry
 * makes reads and changes fail with "state is corrupt", with nothing written.
 */
#include "session/store/unconfirmed_invitation.h"

#include <algorithm>

#include "common/reader.h"
#include "common/writer.h"

namespace lumafen {

namespace {

// One entry holds every invitation, each as three blocks (group id, peer,
// Welcome), a block a u32 big-endian length and its bytes. A session
// written when one invitation was all it kept reads as a list of one. An
// empty list is never stored: the entry goes instead.
void block(Writer& w, BytesView b) {
  w.u32(static_cast<std::uint32_t>(b.size()));
  w.bytes(b);
}

bool read_block(Reader& r, BytesView& out) {
  std::uint32_t n = 0;
  return r.u32(n) && r.bytes(n, out);
}

Bytes entry_key() { return to_bytes(as_bytes(INVITATION_ENTRY)); }

void store(MlsProvider& provider, const std::vector<UnconfirmedInvitation>& all) {
  if (all.empty()) {
    provider.erase(as_bytes(INVITATION_ENTRY));
    return;
  }
  std::size_t size = 0;
  // 12 is the three 4-byte lengths of one invitation, so the buffer is sized exactly once.
  for (const auto& i : all) size += 12 + i.group_id.size() + i.peer.size() + i.welcome.size();
  Writer w;
  w.reserve(size);
  for (const auto& i : all) {
    block(w, i.group_id);
    block(w, as_bytes(i.peer));
    block(w, i.welcome);
  }
  provider.put(entry_key(), w.take());
}

}  // namespace

Result<std::vector<UnconfirmedInvitation>> recorded_invitations(const MlsProvider& provider) {
  auto value = provider.get(as_bytes(INVITATION_ENTRY));
  std::vector<UnconfirmedInvitation> all;
  // No entry is an empty list, not an error.
  if (!value) return all;
  Reader r(*value);
  // A stored entry must hold at least one whole invitation; an empty value or a partial last block
  // is corrupt.
  do {
    BytesView group_id, peer, welcome;
    if (!read_block(r, group_id) || !read_block(r, peer) || !read_block(r, welcome))
      return fail(Error::crypto("state is corrupt"));
    all.push_back({to_bytes(group_id), std::string(as_chars(peer)), to_bytes(welcome)});
  } while (!r.empty());
  return all;
}

Result<std::optional<UnconfirmedInvitation>> recorded_invitation(const MlsProvider& provider,
                                                                 std::string_view peer) {
  auto all = recorded_invitations(provider);
  if (!all) return fail(all.error());
  for (auto& i : *all)
    if (i.peer == peer) return std::optional<UnconfirmedInvitation>(std::move(i));
  return std::optional<UnconfirmedInvitation>{};
}

Status record_invitation(MlsProvider& provider, const UnconfirmedInvitation& invitation) {
  auto all = recorded_invitations(provider);
  if (!all) return fail(all.error());
  auto same_peer = std::find_if(all->begin(), all->end(), [&](const auto& i) { return i.peer == invitation.peer; });
  // Replacing in place keeps that invitation's position in the list.
  if (same_peer != all->end()) {
    *same_peer = invitation;
  } else {
    all->push_back(invitation);
  }
  store(provider, *all);
  return {};
}

Status clear_invitation(MlsProvider& provider, std::string_view peer, BytesView group_id) {
  auto all = recorded_invitations(provider);
  if (!all) return fail(all.error());
  // Both peer and group id must match, so another group's invitation from the same peer stays.
  const auto gone = std::erase_if(*all, [&](const auto& i) {
    return i.peer == peer && std::equal(i.group_id.begin(), i.group_id.end(), group_id.begin(), group_id.end());
  });
  // When nothing matched, the entry is not written again.
  if (gone != 0) store(provider, *all);
  return {};
}

}  // namespace lumafen
