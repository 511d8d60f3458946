/*
 * Adapts the provider's storage map to the engine's reader and writer interfaces. Each read or
 * write is forwarded to the provider, which hands its map to a callback. The map is wrapped only
 * for the length of that callback.
 */
#include "session/conversation/engine_storage.h"

#include <cstdlib>

namespace lumafen {

namespace {

class MapReader : public mls::StorageReader {
 public:
  explicit MapReader(const StorageMap& map) : map_(map) {}
  std::optional<Bytes> get(BytesView key) const override {
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    // The map is const here, so the caller gets a copy of the stored value.
    return it->second;
  }

 private:
  // Borrowed from the callback, so a reader must not outlive it.
  const StorageMap& map_;
};

class MapWriter final : public mls::StorageWriter {
 public:
  explicit MapWriter(StorageMap& map) : map_(map) {}
  // Same lookup as a reader, so reads through a writer see its own earlier puts.
  std::optional<Bytes> get(BytesView key) const override { return MapReader(map_).get(key); }
  void put(Bytes key, Bytes value) override {
    auto it = map_.find(key);
    if (it == map_.end()) {
      map_.emplace(std::move(key), std::move(value));
      return;
    }
    // The value replaced may be a secret.
    wipe(it->second);
    it->second = std::move(value);
  }
  bool erase(BytesView key) override {
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    // Wiped before erasing so the freed buffer does not keep its contents.
    wipe(it->second);
    map_.erase(it);
    return true;
  }

 private:
  StorageMap& map_;
};

}  // namespace

void EngineStorage::read(const std::function<void(const mls::StorageReader&)>& f) const {
  reader_.read_storage([&](const StorageMap& map) { f(MapReader(map)); });
}

void EngineStorage::write(const std::function<void(mls::StorageWriter&)>& f) {
  // Only a storage made for reads lacks a writer, and the engine cannot
  // write through a const Storage.
  if (!writer_) std::abort();
  // The engine's whole write runs inside one provider callback, with the map in scope.
  writer_->write_storage([&](StorageMap& map) {
    MapWriter w(map);
    f(w);
  });
}

}  // namespace lumafen
