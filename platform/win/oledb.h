// OLE DB as far as a client of the Windows Search provider goes: the data initialiser that opens a data
// source from a connection string, sessions, commands, rowsets with their accessors, the binding
// records and the status values. The index behind it is a service of the session, shared by its
// processes. Every object counts its references, and each process keeps a log of the latest calls made
// on these interfaces (sim::oledb_log), so tests can see a leaked interface or a wrong order.
#pragma once

#include "platform/win/ole32.h"

namespace win {

using DBLENGTH = ULONG_PTR;
using DBBYTEOFFSET = ULONG_PTR;
using DBORDINAL = ULONG_PTR;
using DBCOUNTITEM = ULONG_PTR;
using DBROWOFFSET = LONG_PTR;
using DBROWCOUNT = LONG_PTR;
using HROW = ULONG_PTR;
using HACCESSOR = ULONG_PTR;
using HCHAPTER = ULONG_PTR;
using DBSTATUS = DWORD;
using DBTYPE = WORD;
using DBPART = DWORD;
using DBMEMOWNER = DWORD;
using DBPARAMIO = DWORD;
using DBACCESSORFLAGS = DWORD;
using DBBINDSTATUS = DWORD;
using DBREFCOUNT = ULONG;
using DBROWOPTIONS = DWORD;
using DBROWSTATUS = DWORD;
using REFGUID = const GUID&;
using USHORT = std::uint16_t;

// A binding's wType takes one of these, which fixes how the bytes at obValue are read: an unsigned
// 64-bit integer, UTF-16 text or a DBTIMESTAMP.
constexpr DBTYPE DBTYPE_UI8 = 21;
constexpr DBTYPE DBTYPE_WSTR = 130;
constexpr DBTYPE DBTYPE_DBTIMESTAMP = 135;

// Bits to be combined in dwPart: value, length and status together are 0x1 | 0x2 | 0x4 = 0x7. An
// offset in the binding counts only when its bit is set.
constexpr DBPART DBPART_VALUE = 0x1;
constexpr DBPART DBPART_LENGTH = 0x2;
constexpr DBPART DBPART_STATUS = 0x4;
constexpr DBMEMOWNER DBMEMOWNER_CLIENTOWNED = 0;
constexpr DBPARAMIO DBPARAMIO_NOTPARAM = 0;
constexpr DBACCESSORFLAGS DBACCESSOR_ROWDATA = 0x2;
constexpr HCHAPTER DB_NULL_HCHAPTER = 0;

// Written per column into the row buffer, apart from the HRESULT of the call. Read it before the
// value: for DBSTATUS_S_ISNULL the value bytes hold nothing to use.
constexpr DBSTATUS DBSTATUS_S_OK = 0;
constexpr DBSTATUS DBSTATUS_E_CANTCONVERTVALUE = 2;
constexpr DBSTATUS DBSTATUS_S_ISNULL = 3;
constexpr DBSTATUS DBSTATUS_S_TRUNCATED = 4;

// A success code, since its top bit is clear: a fetch loop that tests only for failure never ends
// on it. The last batch may still bring rows, so handle the obtained count first.
constexpr HRESULT DB_S_ENDOFROWSET = 0x00040EC6;
// The cast makes the set top bit a negative HRESULT, which is what failure tests look for.
constexpr HRESULT DB_E_ERRORSINCOMMAND = static_cast<HRESULT>(0x80040E14u);
constexpr HRESULT DB_E_BADACCESSORHANDLE = static_cast<HRESULT>(0x80040E00u);
constexpr HRESULT DB_E_BADROWHANDLE = static_cast<HRESULT>(0x80040E04u);
constexpr HRESULT DB_E_BADBINDINFO = static_cast<HRESULT>(0x80040E08u);
constexpr HRESULT DB_E_NOTPREPARED = static_cast<HRESULT>(0x80040E4Au);
constexpr HRESULT DB_E_NOCOMMAND = static_cast<HRESULT>(0x80040E0Cu);

// Copied as raw bytes into a row buffer, so the order and width of the fields are part of the
// contract.
struct DBTIMESTAMP {
  SHORT year = 0;
  USHORT month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ULONG fraction = 0;  // nanoseconds
};

struct ITypeInfo;
struct DBOBJECT;
struct DBBINDEXT;
struct DBPARAMS;

struct DBBINDING {
  // Columns count from 1; ordinal 0 is the bookmark column.
  DBORDINAL iOrdinal = 0;
  // Byte offsets from the data pointer given to GetData. With 8-byte lengths, a DBTYPE_UI8 could
  // have its value at 0, length at 8 and status at 16; the parts must not overlap.
  DBBYTEOFFSET obValue = 0;
  DBBYTEOFFSET obLength = 0;
  DBBYTEOFFSET obStatus = 0;
  ITypeInfo* pTypeInfo = nullptr;
  DBOBJECT* pObject = nullptr;
  DBBINDEXT* pBindExt = nullptr;
  DBPART dwPart = 0;
  DBMEMOWNER dwMemOwner = 0;
  DBPARAMIO eParamIO = 0;
  // Bytes, not characters, with the terminator included: 520 bytes of UTF-16 hold 259 units and
  // the null.
  DBLENGTH cbMaxLen = 0;
  DWORD dwFlags = 0;
  DBTYPE wType = 0;
  BYTE bPrecision = 0;
  BYTE bScale = 0;
};

struct IDataInitialize : IUnknown {
  virtual HRESULT GetDataSource(IUnknown* outer, DWORD clsctx, LPCOLESTR init_string, REFIID iid,
                                IUnknown** data_source) = 0;

 protected:
  // Protected and not virtual, here and in the interfaces below, so deleting through an interface
  // pointer does not compile; a reference is given back with Release.
  ~IDataInitialize() = default;
};

struct IDBInitialize : IUnknown {
  // Has to succeed before a session is created from the data source.
  virtual HRESULT Initialize() = 0;
  virtual HRESULT Uninitialize() = 0;

 protected:
  ~IDBInitialize() = default;
};

struct IDBCreateSession : IUnknown {
  virtual HRESULT CreateSession(IUnknown* outer, REFIID iid, IUnknown** session) = 0;

 protected:
  ~IDBCreateSession() = default;
};

struct IDBCreateCommand : IUnknown {
  virtual HRESULT CreateCommand(IUnknown* outer, REFIID iid, IUnknown** command) = 0;

 protected:
  ~IDBCreateCommand() = default;
};

struct ICommand : IUnknown {
  virtual HRESULT Cancel() = 0;
  // The result comes back as IUnknown**, whatever iid asks for, so the caller must cast it to the
  // interface iid names; nothing checks that the two agree.
  virtual HRESULT Execute(IUnknown* outer, REFIID iid, DBPARAMS* params, DBROWCOUNT* rows_affected,
                          IUnknown** rowset) = 0;
  virtual HRESULT GetDBSession(REFIID iid, IUnknown** session) = 0;

 protected:
  ~ICommand() = default;
};

struct ICommandText : ICommand {
  virtual HRESULT GetCommandText(GUID* dialect, LPOLESTR* command) = 0;  // CoTaskMemAlloc'ed
  // Must come before Execute, which otherwise has no text to run (DB_E_NOCOMMAND).
  virtual HRESULT SetCommandText(REFGUID dialect, LPCOLESTR command) = 0;

 protected:
  ~ICommandText() = default;
};

struct IAccessor : IUnknown {
  virtual HRESULT AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* ref_count) = 0;
  // row_size and the offsets in bindings describe one buffer, the one later passed to GetData.
  // Pair the handle with ReleaseAccessor.
  virtual HRESULT CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[],
                                 DBLENGTH row_size, HACCESSOR* accessor, DBBINDSTATUS status[]) = 0;
  virtual HRESULT ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* ref_count) = 0;

 protected:
  ~IAccessor() = default;
};

struct IRowset : IUnknown {
  virtual HRESULT AddRefRows(DBCOUNTITEM count, const HROW rows[], DBREFCOUNT ref_counts[],
                             DBROWSTATUS statuses[]) = 0;
  // Takes no buffer size: data must have room for everything the accessor's bindings place in it.
  virtual HRESULT GetData(HROW row, HACCESSOR accessor, void* data) = 0;
  // With *rows null the provider allocates the handle array (CoTaskMemFree).
  virtual HRESULT GetNextRows(HCHAPTER chapter, DBROWOFFSET offset, DBROWCOUNT count, DBCOUNTITEM* obtained,
                              HROW** rows) = 0;
  // Gives back the rows, not the array of handles; an array allocated by GetNextRows still needs
  // CoTaskMemFree.
  virtual HRESULT ReleaseRows(DBCOUNTITEM count, const HROW rows[], DBROWOPTIONS options[],
                              DBREFCOUNT ref_counts[], DBROWSTATUS statuses[]) = 0;
  virtual HRESULT RestartPosition(HCHAPTER chapter) = 0;

 protected:
  ~IRowset() = default;
};

// {2206CDB0-19C1-11D1-89E0-00C04FD7A829}
inline constexpr CLSID CLSID_MSDAINITIALIZE{0x2206CDB0, 0x19C1, 0x11D1, {0x89, 0xE0, 0x00, 0xC0, 0x4F, 0xD7, 0xA8, 0x29}};
// Differs from CLSID_MSDAINITIALIZE only in the first field, 0x2206CCB1 against 0x2206CDB0.
inline constexpr IID IID_IDataInitialize{0x2206CCB1, 0x19C1, 0x11D1, {0x89, 0xE0, 0x00, 0xC0, 0x4F, 0xD7, 0xA8, 0x29}};
// From here to IID_IAccessor only the last byte of the first field changes, so a mixed-up pair
// still compiles and asks for the wrong interface.
inline constexpr IID IID_IDBInitialize{0x0C733A8B, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IDBCreateSession{0x0C733A5D, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IDBCreateCommand{0x0C733A1D, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_ICommand{0x0C733A63, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_ICommandText{0x0C733A27, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IRowset{0x0C733A7C, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IAccessor{0x0C733A8C, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
// {C8B521FB-5CF3-11CE-ADE5-00AA0044773D}
inline constexpr GUID DBGUID_DEFAULT{0xC8B521FB, 0x5CF3, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

}  // namespace win
