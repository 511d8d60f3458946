#pragma once
// What every MLS operation is handed: the storage map behind a reader-writer
// lock, and the crypto backend's own ChaCha20 generator behind its own mutex.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/bytes.h"
#include "common/error.h"
#include "common/secret.h"
#include "crypto/random.h"
#include "session/store/chacha_rng.h"
#include "session/store/store_map.h"

namespace lumafen {

class MlsProvider {
 public:
  MlsProvider(StorageMap storage, RandomSource& seed_source);
  MlsProvider(const MlsProvider&) = delete;
  MlsProvider& operator=(const MlsProvider&) = delete;

  std::optional<Bytes> get(BytesView key) const;
  // Replaces an entry with the same key.
  void put(Bytes key, Bytes value);
  bool erase(BytesView key);
  std::size_t storage_size() const;

  // Runs f on the map under the read or the write lock; f must not call back
  // into the provider's storage.
  template <class F>
  decltype(auto) read_storage(F&& f) const {
    std::shared_lock lock(storage_mu_);
    return f(static_cast<const StorageMap&>(storage_));
  }
  template <class F>
  decltype(auto) write_storage(F&& f) {
    std::unique_lock lock(storage_mu_);
    return f(storage_);
  }

  // Takes `fresh` in place of the whole map; the old values are wiped.
  void replace_storage(StorageMap fresh);

  // The storage's encoding, made under the read lock alone. Secret.
  SecretBytes encode_storage() const;

  // The crypto backend's generator: every random value the MLS engine draws.
  RandomSource& rng() { return rng_; }

 private:
  mutable std::shared_mutex storage_mu_;
  StorageMap storage_;
  ChaCha20Rng rng_;
};

// Takes the map over and keys a fresh generator from the operating system.
// Crypto "rng init failed" when that cannot be done.
Result<std::unique_ptr<MlsProvider>> new_provider(StorageMap storage);

}  // namespace lumafen
