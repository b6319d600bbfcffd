// comdlg32 and the shell's folder picker: the file and folder dialogs. In the session they show nothing
// and return the answers a test scripted (see platform/win/sim.h); with no answer left they cancel.
#pragma once

#include "platform/win/ole32.h"
#include "platform/win/shell32.h"
#include "platform/win/types.h"

namespace win {

constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

struct OPENFILENAMEW {
  DWORD lStructSize = sizeof(OPENFILENAMEW);
  HWND hwndOwner = nullptr;
  LPCWSTR lpstrFilter = nullptr;
  LPWSTR lpstrFile = nullptr;  // receives the path (or folder, NUL, names, NUL NUL when multi-select)
  DWORD nMaxFile = 0;
  LPCWSTR lpstrInitialDir = nullptr;
  LPCWSTR lpstrTitle = nullptr;
  DWORD Flags = 0;
};

// FALSE with CommDlgExtendedError() 0 when cancelled.
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
DWORD CommDlgExtendedError();

// Folder picker (shell32): returns an item list to pass to SHGetPathFromIDListW and free with
// CoTaskMemFree, or null when cancelled.
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
struct BROWSEINFOW {
  HWND hwndOwner = nullptr;
  PCIDLIST_ABSOLUTE pidlRoot = nullptr;
  LPWSTR pszDisplayName = nullptr;
  LPCWSTR lpszTitle = nullptr;
  UINT ulFlags = 0;
  void* lpfn = nullptr;
  LPARAM lParam = 0;
  int iImage = 0;
};
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path);

// The common item dialog (CoCreateInstance of CLSID_FileOpenDialog), as far as the program uses it:
// options, Show (the session's next scripted answer; none left cancels with ERROR_CANCELLED) and the
// chosen item. Each method is one request ("FileOpenDialog.<method>", "CoCreateInstance(FileOpenDialog)",
// "ShellItem.GetDisplayName"), so sim::fail_next_calls can make any of them fail.
constexpr DWORD FOS_NOCHANGEDIR = 0x8;
constexpr DWORD FOS_FORCEFILESYSTEM = 0x40;
constexpr DWORD FOS_PATHMUSTEXIST = 0x800;
constexpr DWORD FOS_FILEMUSTEXIST = 0x1000;
constexpr DWORD FOS_NODEREFERENCELINKS = 0x100000;
constexpr SIGDN SIGDN_FILESYSPATH = static_cast<SIGDN>(static_cast<int>(0x80058000u));

struct IModalWindow : IUnknown {
  virtual HRESULT Show(HWND owner) = 0;

 protected:
  ~IModalWindow() = default;
};
struct IFileDialog : IModalWindow {
  virtual HRESULT SetOptions(DWORD options) = 0;
  virtual HRESULT GetOptions(DWORD* options) = 0;
  virtual HRESULT GetResult(IShellItem** item) = 0;

 protected:
  ~IFileDialog() = default;
};
struct IFileOpenDialog : IFileDialog {
 protected:
  ~IFileOpenDialog() = default;
};
inline constexpr CLSID CLSID_FileOpenDialog{0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
inline constexpr IID IID_IFileOpenDialog{0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};

}  // namespace win
