#include "session/conversation/key_packages.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "crypto/xwing.h"
#include "mls/group/key_packages.h"
#include "relay/key_packages.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"

namespace lumafen {

namespace {

// Room is reserved for at most this many encodings before the first build;
// a larger count grows the list as the key packages come.
constexpr std::size_t RESERVE_LIMIT = 1024;

// Every key package holds at least its two X-Wing public keys twice: in its
// encoding and in its stored entry.
constexpr std::size_t MIN_KEY_PACKAGE_FOOTPRINT = 4 * xwing::kPublicKeySize;

// Whether `count` key packages could be held in memory at all. A count beyond
// that would end in a failed allocation, after hours of building.
bool fits_in_memory(std::size_t count) {
  if (count > std::vector<Bytes>().max_size()) return false;
  if (count > std::numeric_limits<std::size_t>::max() / MIN_KEY_PACKAGE_FOOTPRINT) return false;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return true;
  const auto total = static_cast<unsigned long long>(pages);
  const auto size = static_cast<unsigned long long>(page_size);
  if (total > std::numeric_limits<unsigned long long>::max() / size) return true;
  return count * MIN_KEY_PACKAGE_FOOTPRINT <= total * size;
}

}  // namespace

Status publish_key_packages(Session& session, const RelayClient& relay, std::size_t count,
                            const Clock& clock) {
  const Error build_failed = Error::identity("key package build failed");
  if (!fits_in_memory(count)) return fail(build_failed);
  std::vector<Bytes> encodings;
  encodings.reserve(std::min(count, RESERVE_LIMIT));

  // The private parts are saved before the relay can hand out a key package:
  // a post that fails afterwards leaves parts nobody can use, which is
  // harmless, but an invitation is never made from a key package this
  // session cannot join with.
  {
    auto turn = lock_session(session);
    if (!turn) return fail(turn.error());
    EngineStorage storage(*session.provider);
    const mls::SignerRef signer = signer_ref(session);
    for (std::size_t i = 0; i < count; ++i) {
      auto lifetime = leaf_lifetime(clock);
      if (!lifetime) return fail(build_failed);
      auto built = mls::build_key_package(CONVERSATION_SUITE, leaf_parameters(session, *lifetime), signer,
                                          session.provider->rng());
      if (!built) return fail(build_failed);
      if (!mls::store_key_package(storage, *built)) return fail(build_failed);
      auto encoded = mls::encode_key_package(built->key_package);
      if (!encoded) return fail(Error::identity("key package encoding failed"));
      encodings.push_back(std::move(*encoded));
    }
    if (auto saved = save_session(session, *turn); !saved) return saved;
  }
  return post_key_packages(relay, session.meta.account, encodings);
}

}  // namespace lumafen
