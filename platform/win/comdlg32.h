// comdlg32 and the shell's folder picker: the file and folder dialogs. In the session they show nothing
// and return the answers a test scripted (see platform/win/sim.h); with no answer left they cancel.
#pragma once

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

}  // namespace win
