/*
 * Backs a page of shared memory with a file, which one side creates at full size and maps
 * read-write and the other maps read-only. Writes show through the common mapping without copying.
 * Both sides close the descriptor at once, as a mapping outlives it, and so must keep the address
 * and the size for unmapping.
 */
#include "platform/win/shared_page.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win::shared {

base::Result<void*> create(const std::string& path, std::size_t size, const char* what) {
  ::unlink(path.c_str());
  // With O_EXCL a file that reappears after the unlink makes this fail instead of being reused.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::err(std::string("cannot create the ") + what + " " + path + ": " + std::strerror(errno));
  void* mem = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0) mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved before close and unlink, which may change errno.
  const int e = errno;
  ::close(fd);
  if (mem == MAP_FAILED) {
    ::unlink(path.c_str());
    return base::err(std::string("cannot map the ") + what + " " + path + ": " + std::strerror(e));
  }
  return mem;
}

void remove(void* page, std::size_t size, const std::string& path) {
  if (!page) return;
  ::munmap(page, size);
  ::unlink(path.c_str());
}

const void* open(const std::string& path, std::size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // A shorter file (another build's layout, or one being made) would fault on the first read past its end.
  struct stat st {};
  void* mem = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= size)
    mem = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  return mem == MAP_FAILED ? nullptr : mem;
}

void close(const void* page, std::size_t size) {
  if (page) ::munmap(const_cast<void*>(page), size);
}

}  // namespace win::shared
