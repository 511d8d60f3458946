#pragma once
// A fresh directory for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>

#include "common/bytes.h"

namespace lumafen::testing {

class TempDir {
 public:
  TempDir();
  // Under `base` instead of the system's temporary directory.
  explicit TempDir(const std::filesystem::path& base);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A directory in memory (/dev/shm) where there is one, for tests whose many
// flushes to disk would only cost time; else the temporary directory.
std::filesystem::path memory_backed_base();

Bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, BytesView content);
// The permission bits of p.
unsigned mode_of(const std::filesystem::path& p);
// The process's file-creation mask, read without changing it for long.
unsigned current_umask();

}  // namespace lumafen::testing
