#include "session/store/store_key.h"

#include <argon2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace lumafen {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The portable libargon2 spends much of its time faulting in fresh pages; one
// anonymous mapping advised for huge pages takes far fewer faults. libargon2
// clears the memory itself before handing it back, so no second wipe here.
int map_working_memory(std::uint8_t** memory, std::size_t bytes) {
  *memory = nullptr;
  if (bytes < kHugePage) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    *memory = static_cast<std::uint8_t*>(p);
    return ARGON2_OK;
  }
  // Over-map by one huge page and trim both ends so the region starts on a
  // huge-page boundary.
  if (bytes > std::numeric_limits<std::size_t>::max() - kHugePage)
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  const std::size_t span = bytes + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (base + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::uintptr_t end = base + span;
  if (start > base) munmap(p, start - base);
  if (end > start + bytes) munmap(reinterpret_cast<void*>(start + bytes), end - (start + bytes));
  madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
  *memory = reinterpret_cast<std::uint8_t*>(start);
  return ARGON2_OK;
}

void unmap_working_memory(std::uint8_t* memory, std::size_t bytes) {
  if (memory) munmap(memory, bytes);
}

}  // namespace

bool kdf_params_acceptable(const KdfParams& kdf) {
  if (kdf.lanes < 1 || kdf.lanes > 0xFFFFFF) return false;
  if (kdf.passes < 1) return false;
  if (kdf.memory_kib < 8) return false;
  if (std::uint64_t{kdf.memory_kib} < 8 * std::uint64_t{kdf.lanes}) return false;
  return kdf.memory_kib <= KDF_MAX_MEMORY_KIB && kdf.passes <= KDF_MAX_PASSES;
}

Result<SecretBytes> derive_store_key(std::string_view passphrase, BytesView salt,
                                     const KdfParams& kdf) {
  if (!kdf_params_acceptable(kdf)) return fail(Error::crypto("argon2 parameters rejected"));
  SecretBytes key(STORE_KEY_LEN);
  if (passphrase.size() > std::numeric_limits<std::uint32_t>::max() ||
      salt.size() > std::numeric_limits<std::uint32_t>::max())
    return fail(Error::crypto("key derivation failed"));

  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<std::uint32_t>(key.size());
  // libargon2 takes non-const pointers but only reads them without the clear flags.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(passphrase.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = kdf.passes;
  ctx.m_cost = kdf.memory_kib;
  ctx.lanes = kdf.lanes;
  ctx.threads = std::min<std::uint32_t>(kdf.lanes, 2);
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = map_working_memory;
  ctx.free_cbk = unmap_working_memory;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
    secure_wipe(key.data(), key.size());
    return fail(Error::crypto("key derivation failed"));
  }
  return key;
}

}  // namespace lumafen
