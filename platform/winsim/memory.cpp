// Processes' memory as other processes reach it (VirtualAllocEx, ReadProcessMemory): page-sized
// regions with an unmapped gap after each, so a read past a region's end stops there.
#include <algorithm>
#include <cstring>

#include "platform/winsim/state.h"

namespace winsim {

namespace {

constexpr std::uint64_t kPage = 0x1000, kGap = 0x10000;

// The region holding `address` and the offset into it, null when unmapped.
std::vector<std::uint8_t>* region_at(AddressSpace& space, std::uint64_t address, std::size_t* offset) {
  auto it = space.regions.upper_bound(address);
  if (it == space.regions.begin()) return nullptr;
  --it;
  if (address - it->first >= it->second.size()) return nullptr;
  *offset = static_cast<std::size_t>(address - it->first);
  return &it->second;
}

}  // namespace

std::uint64_t alloc_memory(State& s, DWORD pid, std::uint64_t size) {
  if (size == 0 || size > (std::uint64_t{1} << 32)) return 0;
  AddressSpace& space = s.memory[pid];
  const std::uint64_t base = space.next, rounded = (size + kPage - 1) / kPage * kPage;
  space.regions[base].assign(static_cast<std::size_t>(rounded), 0);
  space.next = base + rounded + kGap;
  return base;
}

bool free_memory(State& s, DWORD pid, std::uint64_t base) {
  auto space = s.memory.find(pid);
  return space != s.memory.end() && space->second.regions.erase(base) == 1;
}

std::size_t read_memory(State& s, DWORD pid, std::uint64_t address, std::size_t size, std::uint8_t* out) {
  auto space = s.memory.find(pid);
  std::size_t offset = 0;
  std::vector<std::uint8_t>* region = space == s.memory.end() ? nullptr : region_at(space->second, address, &offset);
  if (!region) return 0;
  const std::size_t n = std::min(size, region->size() - offset);
  std::memcpy(out, region->data() + offset, n);
  return n;
}

bool write_memory(State& s, DWORD pid, std::uint64_t address, const std::uint8_t* bytes, std::size_t size) {
  auto space = s.memory.find(pid);
  std::size_t offset = 0;
  std::vector<std::uint8_t>* region = space == s.memory.end() ? nullptr : region_at(space->second, address, &offset);
  if (!region || region->size() - offset < size) return false;
  std::memcpy(region->data() + offset, bytes, size);
  return true;
}

}  // namespace winsim
