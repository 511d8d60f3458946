/*
 * Keeps the storage map behind a shared mutex: get, storage_size and encode_storage take the
 * shared lock, while put, erase and replace_storage take the exclusive one. The generator is built
 * once from the seed source in the constructor.
 */
#include "session/store/provider.h"

namespace lumafen {

MlsProvider::MlsProvider(StorageMap storage, RandomSource& seed_source)
    : storage_(std::move(storage)), rng_(seed_source) {}

std::optional<Bytes> MlsProvider::get(BytesView key) const {
  std::shared_lock lock(storage_mu_);
  auto it = storage_.find(key);
  if (it == storage_.end()) return std::nullopt;
  // Returns a copy of the stored bytes, made under the shared lock.
  return it->second;
}

void MlsProvider::put(Bytes key, Bytes value) {
  std::unique_lock lock(storage_mu_);
  storage_.insert_or_assign(std::move(key), std::move(value));
}

bool MlsProvider::erase(BytesView key) {
  std::unique_lock lock(storage_mu_);
  auto it = storage_.find(key);
  if (it == storage_.end()) return false;
  storage_.erase(it);
  return true;
}

std::size_t MlsProvider::storage_size() const {
  std::shared_lock lock(storage_mu_);
  return storage_.size();
}

void MlsProvider::replace_storage(StorageMap fresh) {
  std::unique_lock lock(storage_mu_);
  // After the swap fresh holds the old map; its values are wiped under the lock, before fresh is
  // destroyed.
  storage_.swap(fresh);
  for (auto& entry : fresh) wipe(entry.second);
}

SecretBytes MlsProvider::encode_storage() const {
  std::shared_lock lock(storage_mu_);
  return encode_store_map(storage_);
}

Result<std::unique_ptr<MlsProvider>> new_provider(StorageMap storage) {
  // The OS source aborts the process rather than return without randomness,
  // so "rng init failed" has no path here yet.
  return std::make_unique<MlsProvider>(std::move(storage), os_random());
}

}  // namespace lumafen
