// This process as the host sees it.
#pragma once

#include <cstddef>
#include <string>

namespace base {

unsigned long process_id();
// Sets a variable of the process's environment, for the programs it starts; false when it cannot.
bool set_environment_variable(const std::string& name, const std::string& value);
// Allocations of at least `bytes` get blocks of their own, returned to the system when freed (glibc's
// threshold fixed instead of moving); false where the allocator does not offer it.
bool allocate_large_blocks_apart(std::size_t bytes);
// Asks for the whole large pages inside a block not yet touched to be backed by large pages, so
// filling it takes a fault per large page rather than per page; a hint, ignored where not offered.
void prefer_large_pages(const void* block, std::size_t bytes);

}  // namespace base
