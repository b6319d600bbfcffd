// A folder of cache entries, one file each, kept to a bound: the newest stay, the oldest go.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace base {

// Leaves at most `keep` of the entries directly in `folder` (plain files whose names `is_entry` takes),
// the newest by modification time (then by name); the older ones are removed. Links, folders and other
// files are never touched. Memory stays bounded by `keep`, however many files the folder holds.
// Answers how many were removed; a folder that cannot be read removes nothing.
std::size_t keep_newest_entries(const std::filesystem::path& folder, std::size_t keep,
                                const std::function<bool(std::string_view name)>& is_entry);

}  // namespace base
