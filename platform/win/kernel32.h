// kernel32: last-error codes, processes and waits, environment variables, and the file functions.
// Paths are Windows paths ("C:\Users\…"); the session maps them onto folders of its root with
// case-insensitive lookup, and the functions work in process on the mapped folders.
#pragma once

#include "platform/win/types.h"

namespace win {

DWORD GetLastError();
void SetLastError(DWORD code);
// The system's message text for a Windows error code (no trailing line break); 0 when it has none.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                     DWORD size, void* arguments);

// ---- processes, threads and handles ----
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);
BOOL TerminateProcess(HANDLE process, UINT exit_code);
DWORD GetProcessId(HANDLE process);
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, DWORD* size);
// The creation time only is kept (PROCESS_QUERY_LIMITED_INFORMATION); the other three are zero.
BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size);
void Sleep(DWORD ms);
BOOL SwitchToThread();  // gives up the rest of the time slice
DWORD GetTickCount();
ULONGLONG GetTickCount64();

struct STARTUPINFOW {
  DWORD cb = sizeof(STARTUPINFOW);
  DWORD dwFlags = 0;
  WORD wShowWindow = 0;
  HANDLE hStdInput = nullptr;
  HANDLE hStdOutput = nullptr;
  HANDLE hStdError = nullptr;
};
struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  HANDLE hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};
// Starts a real program (a path of the session or a host path) as a process of the session.
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, void* process_attributes, void* thread_attributes,
                    BOOL inherit_handles, DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                    STARTUPINFOW* startup, PROCESS_INFORMATION* info);

// Another process's memory: regions committed in its address space and read back. Allocating and
// freeing need PROCESS_VM_OPERATION, reading PROCESS_VM_READ. A read that reaches unmapped memory
// fails with ERROR_PARTIAL_COPY and reports the bytes it copied before it.
LPVOID VirtualAllocEx(HANDLE process, LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect);
BOOL VirtualFreeEx(HANDLE process, LPVOID address, SIZE_T size, DWORD free_type);
BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* bytes_read);

// Toolhelp process snapshot.
constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
struct PROCESSENTRY32W {
  DWORD dwSize = sizeof(PROCESSENTRY32W);
  DWORD cntUsage = 0;
  DWORD th32ProcessID = 0;
  ULONG_PTR th32DefaultHeapID = 0;
  DWORD th32ModuleID = 0;
  DWORD cntThreads = 0;
  DWORD th32ParentProcessID = 0;
  LONG pcPriClassBase = 0;
  DWORD dwFlags = 0;
  WCHAR szExeFile[MAX_PATH] = {};
};
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

// ---- power ----
struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus = 0;        // 0 battery, 1 mains, 255 unknown
  BYTE BatteryFlag = 0;         // 128: no system battery; 255 unknown
  BYTE BatteryLifePercent = 0;  // 255 unknown
  BYTE SystemStatusFlag = 0;
  DWORD BatteryLifeTime = 0xFFFFFFFF;
  DWORD BatteryFullLifeTime = 0xFFFFFFFF;
};
BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status);

// ---- environment ----
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size);

// ---- code pages ----
constexpr UINT CP_ACP = 0;  // the session's ANSI code page is 936, as on a Chinese Windows
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
// Code pages 936 and 65001; a length of -1 includes the terminating NUL. A null or zero-sized output
// asks for the length needed.
int MultiByteToWideChar(UINT code_page, DWORD flags, const char* src, int src_len, LPWSTR dst, int dst_len);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_len, char* dst, int dst_len,
                        const char* default_char, BOOL* used_default);

// ---- memory for clipboard data ----
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);

// ---- files ----
constexpr int FindExInfoBasic = 1;
constexpr int FindExSearchNameMatch = 0;
constexpr DWORD FIND_FIRST_EX_LARGE_FETCH = 2;
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
HANDLE FindFirstFileExW(LPCWSTR pattern, int info_level, WIN32_FIND_DATAW* data, int search_op, LPVOID filter,
                        DWORD flags);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, int info_level, LPVOID info);
constexpr int GetFileExInfoStandard = 0;
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL CreateDirectoryW(LPCWSTR path, void* security);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists);
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part);
DWORD GetLongPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size);

// Files as handles: CreateFileW opens a file for ReadFile/WriteFile, or a folder (with
// FILE_FLAG_BACKUP_SEMANTICS) for ReadDirectoryChangesW; CancelIoEx wakes a blocked change read.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, DWORD* written, void* overlapped);
BOOL GetFileSizeEx(HANDLE file, LONGLONG* size);
BOOL FlushFileBuffers(HANDLE file);  // the file's data and size reach the disk
// With FILE_FLAG_OPEN_REPARSE_POINT CreateFileW opens a link itself; otherwise links are followed.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
// "\\?\C:\…" or "\\?\UNC\server\share\…" with links resolved (VOLUME_NAME_DOS only). The length
// written without the NUL, or the size needed (with it) when the buffer is too small; 0 on failure.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags);

// Drives: their roots ("C:\", "Z:\") as a double-NUL list, and their types (the session sets them:
// fixed unless a test says otherwise; a network share is DRIVE_REMOTE).
DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
UINT GetDriveTypeW(LPCWSTR root);
// Synchronous, or overlapped (an OVERLAPPED*) on a folder associated with an I/O completion port: the
// call then returns at once and the read completes as a packet of that port (one read pending per
// folder; no completion routine, no event). Changes that do not fit the buffer (or that the system
// dropped) answer TRUE with 0 bytes, as Windows does; a watched folder that is deleted or moved away
// ends the watch with ERROR_ACCESS_DENIED. The first subtree read answers at once, as on Windows: the
// subfolders are watched by a walk that goes on beside the reads (for a port, on a thread of the
// stand-in's own that the first wait on it sets going, behind the program's threads; a synchronous
// read walks before it waits), and a folder the walk finds changed since that read reports lost
// changes (TRUE, 0 bytes).
BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD length, BOOL watch_subtree, DWORD filter,
                           DWORD* returned, void* overlapped, void* completion_routine);
// Wakes a blocked change read (ERROR_OPERATION_ABORTED), or completes a pending overlapped one with
// that error; ERROR_NOT_FOUND when an associated folder has no read pending.
BOOL CancelIoEx(HANDLE file, void* overlapped);

// I/O completion ports, for folders' change reads: one thread waits on every folder's read. A port
// made with `file` INVALID_HANDLE_VALUE; a folder associated once, with its key. The waiting thread
// reads the folders' changes itself. A packet of a failed read
// answers FALSE with `*overlapped` set and its error as the last error; a time-out answers FALSE,
// WAIT_TIMEOUT and a null `*overlapped`.
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing_port, ULONG_PTR key, DWORD concurrent_threads);
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped, DWORD ms);
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped);

}  // namespace win
