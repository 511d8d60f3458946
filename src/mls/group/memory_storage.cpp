/*
 * Keeps every entry in one sorted map behind a shared mutex: read and the inspection methods take
 * a shared lock, write takes an exclusive one, and both hand the callback an Access working
 * straight on the map. Values are wiped before being replaced or erased and on destruction; encode
 * and decode turn the map into length-prefixed bytes and back.
 */
#include "mls/group/memory_storage.h"

#include <mutex>

#include "common/reader.h"
#include "common/secret.h"
#include "common/writer.h"

namespace lumafen::mls {

class MemoryStorage::Access final : public StorageWriter {
 public:
  explicit Access(std::map<Bytes, Bytes, std::less<>>& map) : map_(map) {}

  std::optional<Bytes> get(BytesView key) const override {
    auto it = find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  void put(Bytes key, Bytes value) override {
    // try_emplace leaves an existing value in place, so the old value can be wiped before it is
    // overwritten.
    auto [it, inserted] = map_.try_emplace(std::move(key));
    if (!inserted) wipe(it->second);
    it->second = std::move(value);
  }
  bool erase(BytesView key) override {
    auto it = find(key);
    if (it == map_.end()) return false;
    wipe(it->second);
    map_.erase(it);
    return true;
  }

 private:
  // The view is copied into Bytes for the lookup.
  std::map<Bytes, Bytes, std::less<>>::iterator find(BytesView key) const { return map_.find(to_bytes(key)); }
  std::map<Bytes, Bytes, std::less<>>& map_;
};

MemoryStorage::MemoryStorage(const MemoryStorage& o) {
  std::shared_lock hold(o.lock_);
  map_ = o.map_;
}

MemoryStorage::~MemoryStorage() {
  for (auto& [key, value] : map_) wipe(value);
}

void MemoryStorage::read(const std::function<void(const StorageReader&)>& f) const {
  std::shared_lock hold(lock_);
  // Reads go through the same Access type as writes, but the callback only sees it as a
  // StorageReader.
  Access access(const_cast<std::map<Bytes, Bytes, std::less<>>&>(map_));
  f(access);
}

void MemoryStorage::write(const std::function<void(StorageWriter&)>& f) {
  std::unique_lock hold(lock_);
  Access access(map_);
  f(access);
}

std::map<Bytes, Bytes> MemoryStorage::entries() const {
  std::shared_lock hold(lock_);
  return {map_.begin(), map_.end()};
}

std::size_t MemoryStorage::size() const {
  std::shared_lock hold(lock_);
  return map_.size();
}

Bytes MemoryStorage::encode() const {
  std::shared_lock hold(lock_);
  Writer w;
  // One entry with a 2-byte key and a 3-byte value encodes to 4 + 4 + 2 + 4 + 3 = 17 bytes.
  w.u32(static_cast<std::uint32_t>(map_.size()));
  for (const auto& [key, value] : map_) {
    w.u32(static_cast<std::uint32_t>(key.size()));
    w.bytes(key);
    w.u32(static_cast<std::uint32_t>(value.size()));
    w.bytes(value);
  }
  return w.take();
}

std::optional<MemoryStorage> MemoryStorage::decode(BytesView bytes) {
  Reader r(bytes);
  std::uint32_t count = 0;
  if (!r.u32(count)) return std::nullopt;
  MemoryStorage out;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t n = 0;
    Bytes key, value;
    if (!r.u32(n) || !r.copy(n, key) || !r.u32(n) || !r.copy(n, value)) return std::nullopt;
    // A key repeated in the input keeps its last value.
    out.map_.insert_or_assign(std::move(key), std::move(value));
  }
  // Bytes left after the last entry make the whole decode fail.
  if (!r.empty()) return std::nullopt;
  return out;
}

}  // namespace lumafen::mls
