// Lays out files on a running simulated session for the browser tests and the benchmarks:
//   shortcut <lnk path> <target path>        one shortcut (Windows paths)
//   apps <folder> <count>                    that many application shortcuts, each with an existing
//                                            program as its target (under <folder>\Programs)
//   mixed <folder> <count>                   a folder of mixed kinds: documents, images, videos,
//                                            archives, folders, programs and shortcuts to some of them
// The session is the one named by WINSIM_SOCKET.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win/kernel32.h"
#include "platform/win/session.h"
#include "platform/win/sim.h"
#include "platform/win/win_text.h"

namespace {

std::u16string wide(const std::string& s) { return win::text::wide(s); }

bool write_file(const std::u16string& path, const std::string& bytes) {
  win::HANDLE h = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  win::DWORD written = 0;
  const bool ok = win::WriteFile(h, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) != 0;
  win::CloseHandle(h);
  return ok;
}

bool folder(const std::u16string& path) { return win::CreateDirectoryW(path.c_str(), nullptr) != 0 || win::GetLastError() == win::ERROR_ALREADY_EXISTS; }

bool shortcut(const std::u16string& lnk, const std::u16string& target) {
  win::sim::Shortcut s;
  s.target = target;
  auto status = win::sim::write_shortcut(lnk.c_str(), s);
  if (!status) std::fprintf(stderr, "%s\n", status.error().c_str());
  return static_cast<bool>(status);
}

std::string number(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", i);
  return buf;
}

bool apps(const std::u16string& dir, int count) {
  const std::u16string programs = dir + u"\\Programs";
  if (!folder(dir) || !folder(programs)) return false;
  for (int i = 0; i < count; ++i) {
    const std::u16string name = wide("App " + number(i));
    const std::u16string exe = programs + u"\\" + name + u".exe";
    if (!write_file(exe, "MZ") || !shortcut(dir + u"\\" + name + u".lnk", exe)) return false;
  }
  return true;
}

bool mixed(const std::u16string& dir, int count) {
  static const char* const kinds[] = {".docx", ".pdf", ".txt", ".png", ".jpg", ".mp4", ".zip", "", ".exe", ".bin", ".xlsx", ".lnk"};
  if (!folder(dir)) return false;
  for (int i = 0; i < count; ++i) {
    const std::string kind = kinds[i % 12];
    const std::u16string base = dir + u"\\" + wide("file" + std::to_string(i));
    bool ok;
    if (kind.empty()) ok = folder(base);
    else if (kind == ".lnk") ok = shortcut(base + u".lnk", dir + u"\\" + wide("file" + std::to_string(i - 1) + ".xlsx"));
    else ok = write_file(base + wide(kind), "x");
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: orvelane-files-fixtures shortcut|apps|mixed ARG ARG\n");
    return 2;
  }
  win::SessionOptions options;
  options.process_name = "orvelane-files-fixtures.exe";
  auto session = win::connect(options);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }
  const std::string what = argv[1];
  bool ok = false;
  if (what == "shortcut") ok = shortcut(wide(argv[2]), wide(argv[3]));
  else if (what == "apps") ok = apps(wide(argv[2]), std::atoi(argv[3]));
  else if (what == "mixed") ok = mixed(wide(argv[2]), std::atoi(argv[3]));
  if (!ok) std::fprintf(stderr, "orvelane-files-fixtures %s failed\n", what.c_str());
  return ok ? 0 : 1;
}
