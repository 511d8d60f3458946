/*
 * Copies the provider's storage map on construction. restore swaps the copy in through
 * write_storage and wipes the values it replaced, and the destructor wipes whatever copy remains.
 */
#include "session/conversation/support/storage_snapshot.h"

#include "common/secret.h"

namespace lumafen {

namespace {

void wipe_values(StorageMap& map) {
  for (auto& entry : map) wipe(entry.second);
  map.clear();
}

}  // namespace

StorageSnapshot::StorageSnapshot(const MlsProvider& provider)
    : map_(provider.read_storage([](const StorageMap& map) { return map; })) {}

StorageSnapshot::~StorageSnapshot() { wipe_values(map_); }

void StorageSnapshot::restore(MlsProvider& provider) && {
  provider.write_storage([this](StorageMap& map) {
    map.swap(map_);
    wipe_values(map_);
  });
}

}  // namespace lumafen
