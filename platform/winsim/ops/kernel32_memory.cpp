// Requests standing for kernel32's calls on another process's memory, through a process handle whose
// access rights they check.
#include "base/codec.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

// The read buffer is allocated at the requested size before any memory is looked up, so this
// bounds what one request can make the simulator allocate. A request for exactly 1048576 bytes
// still passes.
constexpr std::uint64_t kMaxRead = 1u << 20;

// The process a handle names when the handle carries `right`; else the failure to answer.
const HandleRec* handle_with(Call& c, DWORD right, json* failure, json failed_value) {
  // The returned pointer refers to the entry inside the handle map, so it holds only while that
  // entry stays there. `failure` is written just when null is returned, and `failed_value` lets
  // each caller keep its own result shape: null for an address or data, false for a success flag.
  auto it = c.s.handles.find(c.u64("handle"));
  if (it == c.s.handles.end()) {
    *failure = fail(ERROR_INVALID_HANDLE, std::move(failed_value));
    return nullptr;
  }
  // Every bit of `right` must be present, so a mask of several rights fails if one is missing.
  if ((it->second.access & right) != right) {
    *failure = fail(ERROR_ACCESS_DENIED, std::move(failed_value));
    return nullptr;
  }
  return &it->second;
}

json on_virtual_alloc_ex(Call& c) {
  json failure;
  const HandleRec* h = handle_with(c, PROCESS_VM_OPERATION, &failure, nullptr);
  if (!h) return failure;
  const std::uint64_t size = c.u64("size");
  const DWORD type = number(c.req, "type", 0u);
  if (c.u64("address") != 0) return fail(ERROR_INVALID_ADDRESS);  // placement at an address is not modelled
  // MEM_COMMIT may come with other type bits, but the protection must equal PAGE_READWRITE
  // exactly.
  if (size == 0 || !(type & MEM_COMMIT) || number(c.req, "protect", 0u) != PAGE_READWRITE) return fail(ERROR_INVALID_PARAMETER);
  const std::uint64_t base = alloc_memory(c.s, h->pid, size);
  if (!base) return fail(ERROR_NOT_ENOUGH_MEMORY);
  return ok(base);
}

json on_virtual_free_ex(Call& c) {
  json failure;
  const HandleRec* h = handle_with(c, PROCESS_VM_OPERATION, &failure, false);
  if (!h) return failure;
  // A region is only released whole, which is why a nonzero size is refused along with any type
  // but MEM_RELEASE.
  if (number(c.req, "type", 0u) != MEM_RELEASE || c.u64("size") != 0) return fail(ERROR_INVALID_PARAMETER, false);
  if (!free_memory(c.s, h->pid, c.u64("address"))) return fail(ERROR_INVALID_ADDRESS, false);
  return ok(true);
}

json on_read_process_memory(Call& c) {
  json failure;
  const HandleRec* h = handle_with(c, PROCESS_VM_READ, &failure, nullptr);
  if (!h) return failure;
  const std::uint64_t size = c.u64("size");
  if (size > kMaxRead) return fail(ERROR_INVALID_PARAMETER);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const std::size_t n = read_memory(c.s, h->pid, c.u64("address"), bytes.size(), reinterpret_cast<std::uint8_t*>(bytes.data()));
  // A short read still returns what was copied: if 100 bytes are asked for and 60 are read, the
  // answer holds those 60 with ERROR_PARTIAL_COPY.
  bytes.resize(n);
  json out{{"bytes", base::base64_encode(bytes)}};
  return n == size ? ok(out) : fail(ERROR_PARTIAL_COPY, out);
}

}  // namespace

void register_kernel32_memory_ops(OpTable& t) {
  t.add("VirtualAllocEx", on_virtual_alloc_ex);
  t.add("VirtualFreeEx", on_virtual_free_ex);
  t.add("ReadProcessMemory", on_read_process_memory);
}

}  // namespace winsim
