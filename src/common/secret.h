#pragma once
// A byte buffer for key material: zeroed when destroyed, moved from or resized.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "common/bytes.h"

namespace lumafen {

void secure_wipe(void* p, std::size_t n);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : data_(n ? new std::uint8_t[n]() : nullptr), size_(n) {}
  explicit SecretBytes(BytesView b) : SecretBytes(b.size()) {
    for (std::size_t i = 0; i < size_; ++i) data_[i] = b[i];
  }
  SecretBytes(const SecretBytes& o) : SecretBytes(o.view()) {}
  SecretBytes(SecretBytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  SecretBytes& operator=(const SecretBytes& o) {
    if (this != &o) {
      SecretBytes tmp(o);
      swap(tmp);
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~SecretBytes() { release(); }

  void swap(SecretBytes& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }
  std::span<std::uint8_t> span() { return {data_, size_}; }
  BytesView view() const { return {data_, size_}; }
  operator BytesView() const { return view(); }

  // Resizing copies into a fresh buffer and wipes the old one.
  void resize(std::size_t n);
  void append(BytesView b);

 private:
  void release() noexcept;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Wipes a plain vector in place (for buffers that must be a std::vector).
void wipe(Bytes& b);

// Wipes a byte vector or string on every exit path.
template <class Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& b) : b_(b) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    secure_wipe(b_.data(), b_.size());
    b_.clear();
  }

 private:
  Buffer& b_;
};

}  // namespace lumafen
