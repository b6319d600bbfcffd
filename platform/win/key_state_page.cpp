#include "platform/win/key_state_page.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win::keypage {

base::Result<Page*> create(const std::string& path) {
  // A fresh file, so a client of an earlier session that still maps the old one never sees this one's keys.
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::err("cannot create the key-state page " + path + ": " + std::strerror(errno));
  void* mem = MAP_FAILED;
  if (::ftruncate(fd, sizeof(Page)) == 0) mem = ::mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int e = errno;
  ::close(fd);
  if (mem == MAP_FAILED) {
    ::unlink(path.c_str());
    return base::err("cannot map the key-state page " + path + ": " + std::strerror(e));
  }
  return new (mem) Page{};  // the file is zeroed: every key up, no presses
}

void set_key(Page& page, int vk, bool down) {
  if (vk < 0 || vk >= kKeys) return;
  std::atomic<std::uint32_t>& word = page.keys[vk];
  const std::uint32_t old = word.load(std::memory_order_relaxed);
  const std::uint32_t presses = (old + (down ? 1 : 0)) & kPresses;
  word.store(presses | (down ? kDown : 0), std::memory_order_release);
}

void file_records_changed(Page& page) { page.file_records.fetch_add(1, std::memory_order_release); }

const Page* open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* mem = ::mmap(nullptr, sizeof(Page), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  return mem == MAP_FAILED ? nullptr : static_cast<const Page*>(mem);
}

void close(const Page* page) {
  if (page) ::munmap(const_cast<Page*>(page), sizeof(Page));
}

std::int16_t async_state(std::uint32_t word, std::uint32_t& seen) {
  const std::uint32_t presses = word & kPresses;
  const bool pressed_since = presses != seen;
  seen = presses;
  return static_cast<std::int16_t>(((word & kDown) ? 0x8000 : 0) | (pressed_since ? 1 : 0));
}

}  // namespace win::keypage
