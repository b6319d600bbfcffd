// shell32: AppBars, notification-area icons, shell execution, known folders, file operations with the
// Recycle Bin. Served by the session's Explorer; SHAppBarMessage and Shell_NotifyIconW fail while
// Explorer is absent or hung, as they do on Windows.
#pragma once

#include "platform/win/ole32.h"
#include "platform/win/propsys.h"
#include "platform/win/types.h"

namespace win {

UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data);
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

// Returns a value greater than 32 on success, as Windows does.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int show);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// Known folders. The path is allocated with CoTaskMemAlloc; free it with CoTaskMemFree.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, LPWSTR* path);

// Copies, moves and deletes as the shell does: FOF_ALLOWUNDO deletes into the drive's Recycle Bin (for
// good on a drive without one, unless FOF_WANTNUKEWARNING lets the user say no); FOF_RENAMEONCOLLISION
// never replaces an entry, also one that appears meanwhile. An operation the user cancels sets
// fAnyOperationsAborted.
int SHFileOperationW(SHFILEOPSTRUCTW* op);
// Without SHERB_NOCONFIRMATION the user is asked in a question owned by `hwnd`; no is
// HRESULT_FROM_WIN32(ERROR_CANCELLED).
HRESULT SHEmptyRecycleBinW(HWND hwnd, LPCWSTR root_path, DWORD flags);
HRESULT SHQueryRecycleBinW(LPCWSTR root_path, SHQUERYRBINFO* info);
void SHChangeNotify(LONG event_id, UINT flags, LPCVOID item1, LPCVOID item2);
constexpr LONG SHCNE_RENAMEITEM = 0x00000001;
constexpr LONG SHCNE_CREATE = 0x00000002;
constexpr LONG SHCNE_DELETE = 0x00000004;
constexpr LONG SHCNE_MKDIR = 0x00000008;
constexpr LONG SHCNE_RMDIR = 0x00000010;
constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
constexpr LONG SHCNE_RENAMEFOLDER = 0x00020000;
constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
constexpr UINT SHCNF_IDLIST = 0x0000;
constexpr UINT SHCNF_PATHW = 0x0005;

// ---- dropped and copied files (CF_HDROP) ----
// The number of names with index 0xFFFFFFFF; a name's length without its NUL when `file` is null;
// otherwise the name copied (cut to cch - 1) and its length.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT cch);

// ---- shell items ----
// Null when the path does not name an existing item.
PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path);
void ILFree(PIDLIST_ABSOLUTE pidl);
// A file-system path or "shell:AppsFolder\<application user model id>" of a registered packaged app.
HRESULT SHParseDisplayName(LPCWSTR name, void* bind_context, PIDLIST_ABSOLUTE* pidl, ULONG attributes_in,
                           ULONG* attributes_out);
HRESULT SHGetKnownFolderIDList(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PIDLIST_ABSOLUTE* pidl);
// Opens an Explorer window of the folder with the children selected (none: the item itself, selected
// in its own folder).
HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY children, DWORD flags);

// ---- file icons and the system image list ----
constexpr UINT SHGFI_LARGEICON = 0x000000000;
constexpr UINT SHGFI_SMALLICON = 0x000000001;
constexpr UINT SHGFI_PIDL = 0x000000008;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000000010;
constexpr UINT SHGFI_ICON = 0x000000100;
constexpr UINT SHGFI_DISPLAYNAME = 0x000000200;
constexpr UINT SHGFI_TYPENAME = 0x000000400;
constexpr UINT SHGFI_ATTRIBUTES = 0x000000800;
constexpr UINT SHGFI_SYSICONINDEX = 0x000004000;

struct SHFILEINFOW {
  HICON hIcon = nullptr;
  int iIcon = 0;
  DWORD dwAttributes = 0;
  WCHAR szDisplayName[MAX_PATH] = {};
  WCHAR szTypeName[80] = {};
};
// `path` is an item list with SHGFI_PIDL. SHGFI_ICON hands out an icon the caller destroys.
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);

constexpr int SHIL_LARGE = 0;       // 32 pixels
constexpr int SHIL_SMALL = 1;       // 16
constexpr int SHIL_EXTRALARGE = 2;  // 48
constexpr int SHIL_SYSSMALL = 3;    // 16
constexpr int SHIL_JUMBO = 4;       // 256
constexpr UINT ILD_NORMAL = 0x0;
constexpr UINT ILD_TRANSPARENT = 0x1;

struct IImageList : IUnknown {
  // An icon the caller destroys.
  virtual HRESULT GetIcon(int index, UINT flags, HICON* icon) = 0;
  virtual HRESULT GetIconSize(int* cx, int* cy) = 0;
  virtual HRESULT GetImageCount(int* count) = 0;

 protected:
  ~IImageList() = default;
};
inline constexpr IID IID_IImageList{0x46EB5926, 0x582E, 0x4017, {0x9F, 0xDF, 0xE8, 0x99, 0x8D, 0xAA, 0x09, 0x50}};
HRESULT SHGetImageList(int list, REFIID iid, void** out);

// The icon at `index` inside a program or library (or the one the session holds for a file); the low
// word of `sizes` is the large size, the high word the small one.
HRESULT SHDefExtractIconW(LPCWSTR icon_file, int index, UINT flags, HICON* large, HICON* small, UINT sizes);

// ---- shell links (CoCreateInstance of CLSID_ShellLink, loaded through its IPersistFile) ----
constexpr DWORD SLR_NO_UI = 0x0001;
constexpr DWORD SLR_UPDATE = 0x0004;
constexpr DWORD SLGP_SHORTPATH = 0x1;
constexpr DWORD SLGP_UNCPRIORITY = 0x2;
constexpr DWORD SLGP_RAWPATH = 0x4;

struct IShellLinkW : IUnknown {
  // S_FALSE and an empty text when the link has no file-system target.
  virtual HRESULT GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* data, DWORD flags) = 0;
  virtual HRESULT GetIDList(void** pidl) = 0;
  virtual HRESULT SetIDList(const void* pidl) = 0;
  virtual HRESULT GetDescription(LPWSTR name, int cch) = 0;
  virtual HRESULT SetDescription(LPCWSTR name) = 0;
  virtual HRESULT GetWorkingDirectory(LPWSTR dir, int cch) = 0;
  virtual HRESULT SetWorkingDirectory(LPCWSTR dir) = 0;
  virtual HRESULT GetArguments(LPWSTR args, int cch) = 0;
  virtual HRESULT SetArguments(LPCWSTR args) = 0;
  virtual HRESULT GetHotkey(WORD* hotkey) = 0;
  virtual HRESULT SetHotkey(WORD hotkey) = 0;
  virtual HRESULT GetShowCmd(int* show) = 0;
  virtual HRESULT SetShowCmd(int show) = 0;
  virtual HRESULT GetIconLocation(LPWSTR path, int cch, int* index) = 0;
  virtual HRESULT SetIconLocation(LPCWSTR path, int index) = 0;
  virtual HRESULT SetRelativePath(LPCWSTR path, DWORD reserved) = 0;
  // S_OK when the target is there; S_FALSE (with SLR_NO_UI) when it is gone.
  virtual HRESULT Resolve(HWND hwnd, DWORD flags) = 0;
  virtual HRESULT SetPath(LPCWSTR file) = 0;

 protected:
  ~IShellLinkW() = default;
};

inline constexpr CLSID CLSID_ShellLink{0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellLinkW{0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---- packaged applications (CoCreateInstance of CLSID_ApplicationActivationManager) ----
enum ACTIVATEOPTIONS { AO_NONE = 0x0, AO_DESIGNMODE = 0x1, AO_NOERRORUI = 0x2, AO_NOSPLASHSCREEN = 0x4 };

struct IApplicationActivationManager : IUnknown {
  // Starts the packaged application with that application user model id; its process id out.
  virtual HRESULT ActivateApplication(LPCWSTR app_user_model_id, LPCWSTR arguments, ACTIVATEOPTIONS options,
                                      DWORD* process_id) = 0;
  virtual HRESULT ActivateForFile(LPCWSTR app_user_model_id, void* item_array, LPCWSTR verb, DWORD* process_id) = 0;
  virtual HRESULT ActivateForProtocol(LPCWSTR app_user_model_id, void* item_array, DWORD* process_id) = 0;

 protected:
  ~IApplicationActivationManager() = default;
};

inline constexpr CLSID CLSID_ApplicationActivationManager{
    0x45BA127D, 0x10A8, 0x46EA, {0x8A, 0xB7, 0x56, 0xEA, 0x90, 0x78, 0x94, 0x3C}};
inline constexpr IID IID_IApplicationActivationManager{
    0x2E941141, 0x7F97, 0x4756, {0xBA, 0x1D, 0x9D, 0xEC, 0xDE, 0x89, 0x4A, 0x3D}};

// Known-folder ids with the Windows values.
inline constexpr KNOWNFOLDERID FOLDERID_Desktop{0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
inline constexpr KNOWNFOLDERID FOLDERID_PublicDesktop{0xC4AA340D, 0xF20F, 0x4863, {0xAF, 0xEF, 0xF8, 0x7E, 0xF2, 0xE6, 0xBA, 0x25}};
inline constexpr KNOWNFOLDERID FOLDERID_RoamingAppData{0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData{0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
inline constexpr KNOWNFOLDERID FOLDERID_Profile{0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
inline constexpr KNOWNFOLDERID FOLDERID_StartMenu{0x625B53C3, 0xAB48, 0x4EC1, {0xBA, 0x1F, 0xA1, 0xEF, 0x41, 0x46, 0xFC, 0x19}};
inline constexpr KNOWNFOLDERID FOLDERID_CommonStartMenu{0xA4115719, 0xD62E, 0x491D, {0xAA, 0x7C, 0xE7, 0x4B, 0x8B, 0xE3, 0xB0, 0x67}};
inline constexpr KNOWNFOLDERID FOLDERID_Programs{0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};
inline constexpr KNOWNFOLDERID FOLDERID_CommonPrograms{0x0139D44E, 0x6AFE, 0x49F2, {0x86, 0x90, 0x3D, 0xAF, 0xCA, 0xE6, 0xFF, 0xB8}};
inline constexpr KNOWNFOLDERID FOLDERID_UserPinned{0x9E3995AB, 0x1F9C, 0x4F13, {0xB8, 0x27, 0x48, 0xB2, 0x4B, 0x6C, 0x71, 0x74}};
inline constexpr KNOWNFOLDERID FOLDERID_Documents{0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
inline constexpr KNOWNFOLDERID FOLDERID_Downloads{0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
inline constexpr KNOWNFOLDERID FOLDERID_Pictures{0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
inline constexpr KNOWNFOLDERID FOLDERID_Music{0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
inline constexpr KNOWNFOLDERID FOLDERID_Videos{0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};
inline constexpr KNOWNFOLDERID FOLDERID_Windows{0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
inline constexpr KNOWNFOLDERID FOLDERID_System{0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFiles{0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFilesX86{0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
inline constexpr KNOWNFOLDERID FOLDERID_ProgramData{0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
inline constexpr KNOWNFOLDERID FOLDERID_RecycleBinFolder{0xB7534046, 0x3ECB, 0x4C18, {0xBE, 0x4E, 0x64, 0xCD, 0x4C, 0xB7, 0xD6, 0xAC}};
inline constexpr KNOWNFOLDERID FOLDERID_ComputerFolder{0x0AC0837C, 0xBBF8, 0x452A, {0x85, 0x0D, 0x79, 0xD0, 0x8E, 0x66, 0x7C, 0xA7}};
inline constexpr KNOWNFOLDERID FOLDERID_Public{0xDFDF76A2, 0xC82A, 0x4D63, {0x90, 0x6A, 0x56, 0x44, 0xAC, 0x45, 0x73, 0x85}};

// ---- shell items of the Applications folder (installed programs and packaged applications) ----
// SHGetKnownFolderItem knows FOLDERID_AppsFolder; binding it with BHID_EnumItems lists one item per
// registered packaged application, then one per Start Menu shortcut (its own AUMID, or one made from
// its target with a known-folder GUID in front, as Windows does).
enum SIGDN : int { SIGDN_NORMALDISPLAY = 0, SIGDN_PARENTRELATIVEPARSING = static_cast<int>(0x80018001u) };

struct IShellItem : IUnknown {
  virtual HRESULT BindToHandler(void* bind_context, const GUID& bhid, REFIID iid, void** out) = 0;
  virtual HRESULT GetParent(IShellItem** parent) = 0;
  virtual HRESULT GetDisplayName(SIGDN sigdn, LPWSTR* name) = 0;  // CoTaskMemFree
  virtual HRESULT GetAttributes(DWORD mask, DWORD* attributes) = 0;
  virtual HRESULT Compare(IShellItem* other, DWORD hint, int* order) = 0;

 protected:
  ~IShellItem() = default;
};
struct IShellItem2 : IShellItem {
  virtual HRESULT GetString(REFPROPERTYKEY key, LPWSTR* value) = 0;  // CoTaskMemFree

 protected:
  ~IShellItem2() = default;
};
struct IEnumShellItems : IUnknown {
  // S_FALSE with nothing fetched at the end.
  virtual HRESULT Next(ULONG count, IShellItem** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumShellItems** copy) = 0;

 protected:
  ~IEnumShellItems() = default;
};
inline constexpr IID IID_IShellItem{0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
inline constexpr IID IID_IShellItem2{0x7E9FB0D3, 0x919F, 0x4307, {0xAB, 0x2E, 0x9B, 0x18, 0x60, 0x31, 0x0C, 0x93}};
inline constexpr IID IID_IEnumShellItems{0x70629033, 0xE363, 0x4A28, {0xA5, 0x67, 0x0D, 0xB7, 0x80, 0x06, 0xE6, 0xD7}};
inline constexpr GUID BHID_EnumItems{0x94F60519, 0x2850, 0x4924, {0xAA, 0x5A, 0xD1, 0x5E, 0x84, 0x86, 0x80, 0x39}};
inline constexpr KNOWNFOLDERID FOLDERID_AppsFolder{0x1E87508D, 0x89C2, 0x42F0, {0x8A, 0x7E, 0x64, 0x5A, 0x0F, 0x50, 0xCA, 0x58}};

HRESULT SHGetKnownFolderItem(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, REFIID iid, void** out);

}  // namespace win
