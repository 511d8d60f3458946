#pragma once
// The engine's storage over the provider's map and its reader-writer lock,
// and the context (storage and the provider's generator) every engine
// operation is handed.
#include "mls/group/group.h"
#include "mls/group/storage.h"
#include "session/store/provider.h"

namespace lumafen {

class EngineStorage final : public mls::Storage {
 public:
  explicit EngineStorage(MlsProvider& provider) : reader_(provider), writer_(&provider) {}
  // For reads alone: the engine takes a const Storage for those.
  static const EngineStorage reading(const MlsProvider& provider) { return EngineStorage(provider); }

  void read(const std::function<void(const mls::StorageReader&)>& f) const override;
  void write(const std::function<void(mls::StorageWriter&)>& f) override;

 private:
  explicit EngineStorage(const MlsProvider& provider) : reader_(provider), writer_(nullptr) {}
  const MlsProvider& reader_;
  MlsProvider* writer_;
};

// Storage and randomness for one engine call; `storage` must outlive it.
inline mls::EngineContext engine_context(EngineStorage& storage, MlsProvider& provider) {
  return mls::EngineContext{storage, provider.rng()};
}

}  // namespace lumafen
