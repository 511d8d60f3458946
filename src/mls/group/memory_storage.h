#pragma once
// An in-memory Storage for tests and tools: a sorted map behind a
// reader-writer lock, with an encoding of the whole map so that a test can
// drop the storage and reload it from bytes between steps. Values are wiped
// when they are replaced, erased or destroyed.
#include <map>
#include <optional>
#include <shared_mutex>

#include "common/bytes.h"
#include "mls/group/storage.h"

namespace lumafen::mls {

class MemoryStorage final : public Storage {
 public:
  MemoryStorage() = default;
  MemoryStorage(const MemoryStorage& o);
  MemoryStorage& operator=(const MemoryStorage&) = delete;
  ~MemoryStorage() override;

  void read(const std::function<void(const StorageReader&)>& f) const override;
  void write(const std::function<void(StorageWriter&)>& f) override;

  // A copy of every entry, for comparing states byte for byte.
  std::map<Bytes, Bytes> entries() const;
  std::size_t size() const;

  // Entry count, then each key and value with a 32-bit length.
  Bytes encode() const;
  static std::optional<MemoryStorage> decode(BytesView bytes);

 private:
  class Access;
  mutable std::shared_mutex lock_;
  std::map<Bytes, Bytes, std::less<>> map_;
};

}  // namespace lumafen::mls
