// Files of this machine as handles, for the callers that stream a file (the search index's snapshot
// and journal): sequential and positioned reads, writes, appends. Errors are I/O error texts
// ("No such file or directory (os error 2)"). Whole-file reads and replacements are in atomic_file.h.
// Every file a handle stands for is a regular one: whatever else stands at the path (a folder, a
// FIFO, a device, a socket) is refused at the open, which never waits for a FIFO's other end, so no
// read, write or append can block on one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

enum class FileMode {
  read,        // an existing file
  create_new,  // a file that must not be there yet
  create_private,  // the same, readable and writable by its owner alone
  append,      // every write lands at the end (reads and cuts anywhere); created when missing
  truncate,    // emptied, or created when missing
};

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Links are followed; what is not a regular file fails as read_stored_file's reads do: a folder
  // with "Is a directory (os error 21)", anything else with "Invalid argument (os error 22)".
  static Result<File> open(const std::filesystem::path& path, FileMode mode);
  // The same, with the system's error number of a failure in `os_error`.
  static Result<File> open(const std::filesystem::path& path, FileMode mode, int& os_error);

  bool is_open() const { return fd_ >= 0; }
  // Up to `size` bytes from the file's position; 0 at its end.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // Up to `size` bytes from `offset`, leaving the position alone.
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size);
  Result<std::uint64_t> size() const;
  // All of `bytes`, or the first failure.
  Status write(std::string_view bytes);
  // The file's data and size reach the disk.
  Status sync();
  // What was written so far starts on its way to the disk, without waiting for it (a long write's
  // sync then has little left to wait for). Only a hint: nothing fails.
  void start_writeback();
  // Cuts the file (or extends it with zeros) to `size` bytes.
  Status truncate(std::uint64_t size);
  Status close();
  // The system's error number of this handle's last failure (0: none).
  int last_os_error() const { return error_; }

 private:
  explicit File(int fd) : fd_(fd) {}
  Status fail();
  int fd_ = -1;
  int error_ = 0;
};

// True for the error text of a path whose file or one of whose folders is missing.
bool is_missing_file_error(std::string_view error);
// True for the error text of an open refused because no regular file stands at the path.
bool is_not_a_file_error(std::string_view error);

}  // namespace base
