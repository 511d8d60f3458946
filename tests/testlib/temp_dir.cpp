/*
 * Creates and removes per-test directories, and gives tests small file helpers. Each TempDir makes
 * a uniquely named directory with mkdtemp and removes it and everything in it on destruction,
 * ignoring any errors.
 */
#include "testlib/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lumafen::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  std::string tmpl = (base / "lumafen-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the buffer in place, so tmpl then holds the created path; the
  // directory is made with mode 0700.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing, and any failure is ignored.
  std::error_code ec;
  // Restore access to anything a test locked down, so it can be removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path memory_backed_base() {
  std::error_code ec;
  // /dev/shm is used only when it is a directory that this process can write to.
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as empty bytes.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, BytesView content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st;
  // ~0u marks a path that cannot be stat'ed. 07777 keeps the permission, setuid, setgid and sticky
  // bits and drops the file type.
  if (::stat(p.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

unsigned current_umask() {
  // umask can only be read by setting it, so the old mask is put back at once.
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

}  // namespace lumafen::testing
