#pragma once
// A copy of the provider's whole storage map, to put back when the changes
// made after it must not last. The values are secrets: wiped on release.
#include "session/store/provider.h"
#include "session/store/store_map.h"

namespace lumafen {

class StorageSnapshot {
 public:
  explicit StorageSnapshot(const MlsProvider& provider);
  StorageSnapshot(const StorageSnapshot&) = delete;
  StorageSnapshot& operator=(const StorageSnapshot&) = delete;
  ~StorageSnapshot();

  // The copy takes the place of the current map, whose values are wiped.
  void restore(MlsProvider& provider) &&;

 private:
  StorageMap map_;
};

}  // namespace lumafen
