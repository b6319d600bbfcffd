// A full disk for the files this process writes: past a size, writes fail part-way (the error is the
// file-size limit's, "File too large"), as they do on a disk with no space left.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

namespace test_support {

struct FullDisk {
  rlimit before{};
  explicit FullDisk(std::uint64_t size) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit full = before;
    full.rlim_cur = static_cast<rlim_t>(size);
    ::setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &before); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
};

// Standard error into a pipe while it lives (a file, as the test framework's capture uses, would be
// cut by the full disk too); text() ends the capture and gives what was written.
class StderrPipe {
 public:
  StderrPipe() {
    std::fflush(stderr);
    if (::pipe(fds_) != 0) return;
    saved_ = ::dup(2);
    ::dup2(fds_[1], 2);
  }
  ~StderrPipe() { (void)text(); }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;
  std::string text() {
    if (saved_ < 0) return out_;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fds_[1]);
    saved_ = -1;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out_.append(buf, static_cast<std::size_t>(n));
    ::close(fds_[0]);
    return out_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string out_;
};

}  // namespace test_support
