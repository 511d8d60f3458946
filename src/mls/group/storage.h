#pragma once
// The engine's persistent storage: byte-string keys to byte-string values,
// behind the owner's lock. The engine sees nothing else of where it lives.
// Several reads, or reads and writes, can be made under one hold of the lock.
#include <functional>
#include <optional>

#include "common/bytes.h"

namespace lumafen::mls {

class StorageReader {
 public:
  virtual ~StorageReader() = default;
  virtual std::optional<Bytes> get(BytesView key) const = 0;
};

class StorageWriter : public StorageReader {
 public:
  // Replaces an entry with the same key.
  virtual void put(Bytes key, Bytes value) = 0;
  // False when there was no such entry.
  virtual bool erase(BytesView key) = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // Runs f under the read lock; f must not call back into this storage.
  virtual void read(const std::function<void(const StorageReader&)>& f) const = 0;
  // Runs f under the write lock; f must not call back into this storage.
  virtual void write(const std::function<void(StorageWriter&)>& f) = 0;
};

}  // namespace lumafen::mls
