// oledb: the data initialiser (CLSID_MSDAINITIALIZE) and the Windows Search provider's data source,
// session, command and rowset, in process. The index is the session's (ops/oledb.cpp): a data
// initialiser learns the service's fault controls once, a command's Execute sends its statement and
// receives the rows. Each process logs the latest calls made on these objects and counts the live ones.
#include "platform/win/oledb.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/text.h"
#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/wire.h"

namespace win {
namespace {

using json = nlohmann::json;

// Serves OLE DB searches as a chain of COM objects: the initialiser makes a data source, which
// must be initialised before it makes a session; the session makes a command, whose Execute sends
// the SQL to the service and wraps the answer in a rowset. Clients read that through accessors and
// row handles. The objects share one immutable set of fault controls, consulted at the start of
// most steps to fail them or answer without an object. A mutex-guarded log records calls, live
// objects and unreleased handle arrays, and the sim functions read it and maintain the search
// index.
constexpr char16_t kProvider[] = u"Provider=Search.CollatorDSO.1;Extended Properties='Application=Windows';";

// The latest calls only: a program that searches for as long as it runs must not grow the log for good.
constexpr std::size_t kKeptCalls = 4096;

struct Log {
  std::mutex mu;
  std::deque<std::string> calls;
  long live = 0;
  // GetNextRows inserts the arrays it allocates and CoTaskMemFree removes them, so whatever
  // remains is still owed by the client.
  std::set<void*> arrays;  // row-handle arrays handed out and not yet freed
};
Log& log() {
  static Log l;
  return l;
}
// Takes the log's mutex, which is not recursive, so callers must not hold it.
void note(std::string call) {
  std::lock_guard lock(log().mu);
  if (log().calls.size() >= kKeptCalls) log().calls.pop_front();
  log().calls.push_back(std::move(call));
}

// Set while a creating call hands out its new object: that QueryInterface is the creator's own, not
// the client's, so the controls do not apply to it.
thread_local bool handing_out = false;

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

struct Named {
  const IID* iid;
  const char* name;
};
constexpr Named kNames[] = {
    {&IID_IUnknown, "IUnknown"},         {&IID_IDataInitialize, "IDataInitialize"},
    {&IID_IDBInitialize, "IDBInitialize"}, {&IID_IDBCreateSession, "IDBCreateSession"},
    {&IID_IDBCreateCommand, "IDBCreateCommand"}, {&IID_ICommand, "ICommand"},
    {&IID_ICommandText, "ICommandText"}, {&IID_IRowset, "IRowset"},
    {&IID_IAccessor, "IAccessor"},
};
// These names also form the step names of the fault controls, as in "QueryInterface(IRowset)";
// interfaces outside the table share "other".
std::string iid_name(REFIID iid) {
  for (const Named& n : kNames)
    if (same(*n.iid, iid)) return n.name;
  return "other";
}

// The service's fault controls, read once per data initialiser and shared by the objects it leads to.
struct Faults {
  json steps = json::object();
  // What the controls say about one step. The defaults mean no interference. `at` picks the Nth
  // call where a method counts its calls, with 0 for every call; `no_array` concerns GetNextRows.
  struct Step {
    HRESULT hr = S_OK;
    bool null_object = false;
    long at = 0;
    bool no_array = false;
  };
  Step find(const std::string& step) const {
    Step s;
    // A step without a control gets the defaults, so callers need not tell "not set" from "set to
    // nothing".
    if (!steps.contains(step)) return s;
    const json& f = steps[step];
    s.hr = f.value("hr", 0);
    s.null_object = f.value("null_object", false);
    s.at = f.value("at", 0L);
    s.no_array = f.value("no_array", false);
    return s;
  }
};
using FaultsPtr = std::shared_ptr<const Faults>;

// The common part of every object: its name for the log, its count, its faults.
template <class Self>
struct Object {
  com::RefCount refs;
  std::string name;
  FaultsPtr faults;
  // Counts the object as live; `release` takes it off again just before deletion.
  Object(std::string n, FaultsPtr f) : name(std::move(n)), faults(std::move(f)) {
    std::lock_guard lock(log().mu);
    ++log().live;
  }
  ULONG add() { return refs.add(); }
  // Needs the derived pointer because Object has no virtual destructor: deleting through `self`
  // runs the full destructor of the concrete class.
  ULONG release(Self* self) {
    const ULONG n = refs.release();
    note("Release " + name + " -> " + std::to_string(n));
    if (n == 0) {
      {
        // The lock ends with this inner block, before the delete: ~Rowset calls `note`, which
        // would deadlock on the same mutex.
        std::lock_guard lock(log().mu);
        --log().live;
      }
      delete self;
    }
    return n;
  }
  // A QueryInterface the controls may fail, or answer with no object.
  HRESULT query(std::initializer_list<com::Offer> offers, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::string what = iid_name(iid);
    // Skips the log as well as the controls, so the log holds only the QueryInterface calls
    // clients make.
    if (handing_out) return com::query(offers, iid, out);
    note(name + "::QueryInterface(" + what + ")");
    const Faults::Step f = faults->find("QueryInterface(" + what + ")");
    if (FAILED(f.hr)) return f.hr;
    // Success with a null pointer: the client has to check the pointer as well as the result.
    if (f.null_object) return S_OK;
    return com::query(offers, iid, out);
  }
  // The outcome the controls give a method: a failure, "succeeds without its object", or go on.
  bool faulted(const std::string& step, HRESULT& hr, bool& no_object) {
    // Logs the step even when it is then made to fail. When this returns true the caller must
    // return at once, and it chooses what a missing object means: the creating methods answer
    // S_OK, CreateAccessor and SetCommandText E_FAIL.
    note(name + "::" + step);
    const Faults::Step f = faults->find(step);
    hr = f.hr;
    no_object = f.null_object;
    return FAILED(f.hr) || f.null_object;
  }
};

// A new object's interface for its creator's caller; the creator's own reference is dropped.
template <class T>
HRESULT hand_out(T* made, REFIID iid, void** out) {
  handing_out = true;
  const HRESULT q = made->QueryInterface(iid, out);
  handing_out = false;
  made->Release();
  return q;
}

// ---- rowset ----

struct ResultSet {
  json columns;  // [{name, kind}]
  json rows;
};

// A forward-only view of one result set, held wholly in memory. A row handle is the row's 1-based
// position, so 0 is never valid, and a row can be read only while `held_` counts a reference to
// it. Accessors describe where GetData puts each column in the client's buffer.
class Rowset final : public IRowset, public IAccessor, public Object<Rowset> {
 public:
  Rowset(FaultsPtr f, ResultSet r) : Object("Rowset", std::move(f)), set_(std::move(r)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return query({{IID_IRowset, static_cast<IRowset*>(this)}, {IID_IAccessor, static_cast<IAccessor*>(this)}}, iid,
                 out);
  }
  ULONG AddRef() override { return add(); }
  ULONG Release() override { return release(this); }

  HRESULT AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* count) override {
    if (!accessors_.count(accessor)) return DB_E_BADACCESSORHANDLE;
    if (count) *count = ++accessors_[accessor].refs;
    return S_OK;
  }
  HRESULT CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[], DBLENGTH row_size,
                         HACCESSOR* accessor, DBBINDSTATUS status[]) override {
    HRESULT hr;
    bool none;
    if (faulted("CreateAccessor", hr, none)) return FAILED(hr) ? hr : E_FAIL;
    if (!accessor) return E_INVALIDARG;
    *accessor = 0;
    if (flags != DBACCESSOR_ROWDATA || (count && !bindings)) return DB_E_BADBINDINFO;
    Accessor a;
    for (DBCOUNTITEM i = 0; i < count; ++i) {
      const DBBINDING& b = bindings[i];
      // Ordinals are 1-based. A binding must ask for the value, in one of the three types
      // write_value can produce, in client-owned memory, and the value must end within the row:
      // offset 16 with 8 bytes needs a row of at least 24.
      const bool ok = b.iOrdinal >= 1 && b.iOrdinal <= set_.columns.size() && b.dwMemOwner == DBMEMOWNER_CLIENTOWNED &&
                      (b.dwPart & DBPART_VALUE) &&
                      (b.wType == DBTYPE_WSTR || b.wType == DBTYPE_UI8 || b.wType == DBTYPE_DBTIMESTAMP) &&
                      b.obValue + b.cbMaxLen <= row_size;
      if (status) status[i] = ok ? 0 : 1;
      // Stops at the first bad binding; statuses after it are not written and no accessor is
      // created.
      if (!ok) return DB_E_BADBINDINFO;
      a.bindings.push_back(b);
    }
    a.row_size = row_size;
    *accessor = next_accessor_;
    // Handles only count upwards, so a released one is not reused for a different layout.
    accessors_[next_accessor_++] = std::move(a);
    return S_OK;
  }
  HRESULT ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* count) override {
    note(name + "::ReleaseAccessor");
    auto it = accessors_.find(accessor);
    if (it == accessors_.end()) return DB_E_BADACCESSORHANDLE;
    const ULONG left = --it->second.refs;
    if (count) *count = left;
    // The bindings go with the last reference, and the handle is then rejected by GetData.
    if (left == 0) accessors_.erase(it);
    return S_OK;
  }

  HRESULT AddRefRows(DBCOUNTITEM count, const HROW rows[], DBREFCOUNT counts[], DBROWSTATUS statuses[]) override {
    for (DBCOUNTITEM i = 0; i < count; ++i) {
      auto it = held_.find(rows[i]);
      if (statuses) statuses[i] = it == held_.end() ? 1 : 0;
      if (it != held_.end() && counts) counts[i] = ++it->second;
    }
    return S_OK;
  }
  HRESULT GetData(HROW row, HACCESSOR accessor, void* data) override {
    // Counted before anything can fail, so the first call is number 1 and failed calls count too,
    // which is what a fault's `at` is compared with.
    ++reads_;
    HRESULT hr;
    bool none;
    note(name + "::GetData");
    const Faults::Step f = faults->find("GetData");
    // With `at` 0 every read fails; with `at` 3 the first two succeed, the third fails and later
    // ones succeed again.
    if (FAILED(f.hr) && (f.at == 0 || f.at == reads_)) return f.hr;
    (void)hr;
    (void)none;
    auto a = accessors_.find(accessor);
    if (a == accessors_.end()) return DB_E_BADACCESSORHANDLE;
    // Being within the result set is not enough: a handle must have been fetched and not yet fully
    // released.
    if (!held_.count(row) || row == 0 || row > set_.rows.size()) return DB_E_BADROWHANDLE;
    if (!data) return E_INVALIDARG;
    const json& values = set_.rows[row - 1];
    auto* base = static_cast<std::uint8_t*>(data);
    // Converts column by column. A column that cannot be converted is reported through its own
    // status, so the call still succeeds and clients must check each bound status.
    for (const DBBINDING& b : a->second.bindings) write_value(b, set_.columns[b.iOrdinal - 1], values[b.iOrdinal - 1], base);
    return S_OK;
  }
  // Hands out the next `count` handles and moves the position. With five rows and a count of 3,
  // the first call gives 1, 2, 3 and S_OK; the second gives 4, 5 and DB_S_ENDOFROWSET, so that
  // code can come with rows; the third gives none.
  HRESULT GetNextRows(HCHAPTER, DBROWOFFSET offset, DBROWCOUNT count, DBCOUNTITEM* obtained, HROW** rows) override {
    ++batches_;
    note(name + "::GetNextRows(" + std::to_string(count) + ")");
    if (!obtained || !rows) return E_INVALIDARG;
    *obtained = 0;
    const Faults::Step f = faults->find("GetNextRows");
    if ((FAILED(f.hr) || f.no_array) && (f.at == 0 || f.at == batches_)) {
      if (FAILED(f.hr)) return f.hr;
    }
    // Skipping rows and fetching backwards are not supported.
    if (offset != 0 || count < 0) return E_INVALIDARG;
    // The min keeps the unsigned subtraction from wrapping round if the position were ever past
    // the end.
    const std::size_t left = set_.rows.size() - std::min(position_, set_.rows.size());
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(count));
    if (n == 0) return DB_S_ENDOFROWSET;
    // Claims `n` rows but leaves `*rows` as it was. It waits until `n` is known, and neither moves
    // the position nor holds a row, so a later call still delivers these rows.
    if (f.no_array && (f.at == 0 || f.at == batches_)) {
      *obtained = n;
      return S_OK;
    }
    // A non-null `*rows` is the client's own array and must have room for `n` handles. Otherwise
    // one is allocated, which the client frees with CoTaskMemFree.
    HROW* out = *rows ? *rows : static_cast<HROW*>(CoTaskMemAlloc(n * sizeof(HROW)));
    if (!*rows) {
      std::lock_guard lock(log().mu);
      log().arrays.insert(out);
    }
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = ++position_;
      // Incremented, not set: after RestartPosition the same handle can be given out while earlier
      // references are still held.
      ++held_[out[i]];
    }
    *rows = out;
    *obtained = n;
    return n < static_cast<std::size_t>(count) ? DB_S_ENDOFROWSET : S_OK;
  }
  // Drops one reference per listed handle; a handle listed twice loses two. Unknown handles get
  // status 1 and the loop carries on. Releasing rows does not free the array that carried them.
  HRESULT ReleaseRows(DBCOUNTITEM count, const HROW rows[], DBROWOPTIONS[], DBREFCOUNT counts[],
                      DBROWSTATUS statuses[]) override {
    note(name + "::ReleaseRows(" + std::to_string(count) + ")");
    for (DBCOUNTITEM i = 0; i < count; ++i) {
      auto it = held_.find(rows[i]);
      if (statuses) statuses[i] = it == held_.end() ? 1 : 0;
      if (it == held_.end()) continue;
      const ULONG left = --it->second;
      if (counts) counts[i] = left;
      if (left == 0) held_.erase(it);
    }
    return S_OK;
  }
  HRESULT RestartPosition(HCHAPTER) override {
    // Rows already held stay held and readable; only fetching starts again from row 1.
    position_ = 0;
    return S_OK;
  }

  ~Rowset() {
    // What a client left behind is part of the log, so a test sees it.
    if (!held_.empty()) note("Rowset destroyed with " + std::to_string(held_.size()) + " rows held");
    if (!accessors_.empty()) note("Rowset destroyed with " + std::to_string(accessors_.size()) + " accessors");
  }

 private:
  struct Accessor {
    std::vector<DBBINDING> bindings;
    DBLENGTH row_size = 0;
    ULONG refs = 1;
  };

  // Status and length are written only where the binding asks for them. memcpy is used because the
  // client chooses the offsets, which need not be aligned.
  static void put_status(const DBBINDING& b, std::uint8_t* base, DBSTATUS s) {
    if (b.dwPart & DBPART_STATUS) std::memcpy(base + b.obStatus, &s, sizeof s);
  }
  static void put_length(const DBBINDING& b, std::uint8_t* base, DBLENGTH n) {
    if (b.dwPart & DBPART_LENGTH) std::memcpy(base + b.obLength, &n, sizeof n);
  }
  // Stores one value as the binding's type if the column's kind matches it. A null or a mismatch
  // sets the status and a zero length and leaves the value bytes untouched, so the client must
  // read the status first.
  static void write_value(const DBBINDING& b, const json& column, const json& value, std::uint8_t* base) {
    const std::string kind = column.value("kind", "");
    if (value.is_null()) {
      put_status(b, base, DBSTATUS_S_ISNULL);
      put_length(b, base, 0);
      return;
    }
    if (b.wType == DBTYPE_WSTR && kind == "text") {
      base::Result<std::string> bytes = base::base64_decode(value.value("b", ""));
      const std::string raw = bytes ? *bytes : std::string();
      // The value keeps room for its terminating NUL; the length is the whole value's.
      const std::size_t room = b.cbMaxLen >= 2 ? (b.cbMaxLen / 2 - 1) * 2 : 0;
      // Clearing the lowest bit keeps whole UTF-16 units. With 10 bytes of room for "hello",
      // `room` is 8, so "hell" and a NUL are stored, while the length reports 10 and the status
      // truncation.
      const std::size_t copied = std::min(raw.size() & ~std::size_t{1}, room);
      std::memcpy(base + b.obValue, raw.data(), copied);
      // `copied` is at most cbMaxLen - 2, so the NUL stays inside the binding's space; under two
      // bytes, none is written.
      if (b.cbMaxLen >= 2) std::memset(base + b.obValue + copied, 0, 2);
      put_length(b, base, raw.size());
      put_status(b, base, copied < raw.size() ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK);
      return;
    }
    // The seven numbers come in the order `calendar` produces: year, month, day, hour, minute,
    // second, nanoseconds. Fixed-size values are never cut: too small a buffer ends in the
    // conversion error below.
    if (b.wType == DBTYPE_DBTIMESTAMP && kind == "time" && value.is_array() && value.size() == 7 &&
        b.cbMaxLen >= sizeof(DBTIMESTAMP)) {
      DBTIMESTAMP t;
      t.year = static_cast<SHORT>(value[0].get<long long>());
      t.month = static_cast<USHORT>(value[1].get<long long>());
      t.day = static_cast<USHORT>(value[2].get<long long>());
      t.hour = static_cast<USHORT>(value[3].get<long long>());
      t.minute = static_cast<USHORT>(value[4].get<long long>());
      t.second = static_cast<USHORT>(value[5].get<long long>());
      t.fraction = static_cast<ULONG>(value[6].get<long long>());
      std::memcpy(base + b.obValue, &t, sizeof t);
      put_length(b, base, sizeof t);
      put_status(b, base, DBSTATUS_S_OK);
      return;
    }
    if (b.wType == DBTYPE_UI8 && kind == "u64" && value.is_number() && b.cbMaxLen >= 8) {
      const std::uint64_t v = value.get<std::uint64_t>();
      std::memcpy(base + b.obValue, &v, sizeof v);
      put_length(b, base, sizeof v);
      put_status(b, base, DBSTATUS_S_OK);
      return;
    }
    put_status(b, base, DBSTATUS_E_CANTCONVERTVALUE);
    put_length(b, base, 0);
  }

  ResultSet set_;
  std::map<HACCESSOR, Accessor> accessors_;
  // Starts at 1 so that 0 can stand for no accessor.
  HACCESSOR next_accessor_ = 1;
  std::map<HROW, ULONG> held_;
  std::size_t position_ = 0;
  long batches_ = 0;
  long reads_ = 0;
};

// ---- command, session, data source, initialiser ----

class Command final : public ICommandText, public Object<Command> {
 public:
  explicit Command(FaultsPtr f) : Object("Command", std::move(f)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return query({{IID_ICommandText, static_cast<ICommandText*>(this)}, {IID_ICommand, static_cast<ICommand*>(this)}},
                 iid, out);
  }
  ULONG AddRef() override { return add(); }
  ULONG Release() override { return release(this); }
  HRESULT Cancel() override { return S_OK; }
  HRESULT GetDBSession(REFIID, IUnknown** session) override {
    // The way back to the session is not offered; the pointer is cleared so that the client does
    // not use a stale one.
    if (session) *session = nullptr;
    return E_FAIL;
  }
  HRESULT GetCommandText(GUID* dialect, LPOLESTR* command) override {
    if (!command) return E_INVALIDARG;
    if (!text_) return DB_E_NOCOMMAND;
    if (dialect) *dialect = DBGUID_DEFAULT;
    // A copy including the NUL, owned by the client, who frees it with CoTaskMemFree.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text_->size() + 1) * sizeof(char16_t)));
    std::memcpy(out, text_->c_str(), (text_->size() + 1) * sizeof(char16_t));
    *command = out;
    return S_OK;
  }
  HRESULT SetCommandText(REFGUID dialect, LPCOLESTR command) override {
    HRESULT hr;
    bool none;
    if (faulted("SetCommandText", hr, none)) return FAILED(hr) ? hr : E_FAIL;
    if (!same(dialect, DBGUID_DEFAULT)) return static_cast<HRESULT>(0x80040E73u);  // DB_E_DIALECTNOTSUPPORTED
    if (!command) {
      // A null command clears the text, after which Execute answers DB_E_NOCOMMAND.
      text_.reset();
      return S_OK;
    }
    text_ = std::u16string(command);
    return S_OK;
  }
  HRESULT Execute(IUnknown* outer, REFIID iid, DBPARAMS*, DBROWCOUNT* affected, IUnknown** rowset) override {
    HRESULT hr;
    bool none;
    // Outputs are set before any return, so each failure leaves a null rowset and a row count of
    // -1, meaning unknown.
    if (rowset) *rowset = nullptr;
    if (affected) *affected = -1;
    if (faulted("Execute", hr, none)) return FAILED(hr) ? hr : S_OK;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!text_) return DB_E_NOCOMMAND;
    std::string bytes;
    for (char16_t c : *text_) {
      // Low byte first, so the text travels as UTF-16LE whatever the machine: 'A' (0x0041) becomes
      // 41 00. Base64 then carries it through JSON, even with unpaired surrogates.
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    json r = client::call({{"op", "oledb.execute"}, {"sql", base::base64_encode(bytes)}});
    if (!r.is_object()) return E_FAIL;
    // An answer without "hr" counts as a failure.
    const HRESULT answered = r.value("hr", static_cast<HRESULT>(E_FAIL));
    if (FAILED(answered)) return answered;
    auto* set = new Rowset(faults, ResultSet{r.value("columns", json::array()), r.value("rows", json::array())});
    // The service's own success code is not passed on; the client sees the result of handing out
    // the rowset.
    return hand_out(set, iid, reinterpret_cast<void**>(rowset));
  }

 private:
  std::optional<std::u16string> text_;
};

// A link in the chain without state of its own: it passes the shared controls on to its commands
// and keeps no reference to its data source.
class Session final : public IDBCreateCommand, public Object<Session> {
 public:
  explicit Session(FaultsPtr f) : Object("Session", std::move(f)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return query({{IID_IDBCreateCommand, static_cast<IDBCreateCommand*>(this)}}, iid, out);
  }
  ULONG AddRef() override { return add(); }
  ULONG Release() override { return release(this); }
  HRESULT CreateCommand(IUnknown* outer, REFIID iid, IUnknown** command) override {
    HRESULT hr;
    bool none;
    if (command) *command = nullptr;
    if (faulted("CreateCommand", hr, none)) return FAILED(hr) ? hr : S_OK;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* c = new Command(faults);
    return hand_out(c, iid, reinterpret_cast<void**>(command));
  }
};

class DataSource final : public IDBInitialize, public IDBCreateSession, public Object<DataSource> {
 public:
  explicit DataSource(FaultsPtr f) : Object("DataSource", std::move(f)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return query({{IID_IDBInitialize, static_cast<IDBInitialize*>(this)},
                  {IID_IDBCreateSession, static_cast<IDBCreateSession*>(this)}},
                 iid, out);
  }
  ULONG AddRef() override { return add(); }
  ULONG Release() override { return release(this); }
  HRESULT Initialize() override {
    HRESULT hr;
    bool none;
    // A control that answers without an object reports success here but leaves the source
    // uninitialised, so CreateSession still refuses.
    if (faulted("Initialize", hr, none)) return FAILED(hr) ? hr : S_OK;
    initialized_ = true;
    return S_OK;
  }
  HRESULT Uninitialize() override {
    note(name + "::Uninitialize");
    // Affects later CreateSession calls only; existing sessions do not refer back to the source.
    initialized_ = false;
    return S_OK;
  }
  HRESULT CreateSession(IUnknown* outer, REFIID iid, IUnknown** session) override {
    HRESULT hr;
    bool none;
    if (session) *session = nullptr;
    if (faulted("CreateSession", hr, none)) return FAILED(hr) ? hr : S_OK;
    // Checked after the controls, so an injected CreateSession failure shows even on an
    // uninitialised source.
    if (!initialized_) return static_cast<HRESULT>(0x80040E0Du);  // E_UNEXPECTED for OLE DB: not initialised
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* s = new Session(faults);
    return hand_out(s, iid, reinterpret_cast<void**>(session));
  }

 private:
  bool initialized_ = false;
};

class DataInitializer final : public IDataInitialize, public Object<DataInitializer> {
 public:
  explicit DataInitializer(FaultsPtr f) : Object("DataInitializer", std::move(f)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return query({{IID_IDataInitialize, static_cast<IDataInitialize*>(this)}}, iid, out);
  }
  ULONG AddRef() override { return add(); }
  ULONG Release() override { return release(this); }
  HRESULT GetDataSource(IUnknown* outer, DWORD clsctx, LPCOLESTR init, REFIID iid, IUnknown** source) override {
    HRESULT hr;
    bool none;
    if (!source) return E_INVALIDARG;
    *source = nullptr;
    if (faulted("GetDataSource", hr, none)) return FAILED(hr) ? hr : S_OK;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The connection string must match kProvider character for character; different spacing or
    // letter case is an unregistered class.
    if (!(clsctx & CLSCTX_INPROC_SERVER) || !init || std::u16string_view(init) != kProvider) return REGDB_E_CLASSNOTREG;
    auto* d = new DataSource(faults);
    return hand_out(d, iid, reinterpret_cast<void**>(source));
  }
};

// The factory behind CoCreateInstance for this class. It fetches the fault controls now, and
// everything created from this initialiser shares them, so controls changed later affect only
// initialisers created afterwards.
HRESULT create_initializer(REFIID iid, void** out) {
  json r = client::call({{"op", "oledb.open"}});
  auto faults = std::make_shared<Faults>();
  if (r.is_object() && r.contains("faults")) faults->steps = r["faults"];
  note("CoCreateInstance(MSDAINITIALIZE)");
  const Faults::Step f = faults->find("CoCreateInstance");
  if (FAILED(f.hr)) return f.hr;
  if (f.null_object) return S_OK;
  // Comes after the controls, which are empty without an answer, so a lost session ends up here
  // and not in an injected fault.
  if (!r.is_object()) return static_cast<HRESULT>(0x80070015u);  // the session is gone: device not ready
  auto* d = new DataInitializer(faults);
  return hand_out(d, iid, out);
}

// Encodes text as Execute does, low byte first and in base64, wrapped in an object under "b", the
// shape write_value decodes. Absent text becomes JSON null, distinct from empty text.
json units_json(const std::optional<std::u16string>& s) {
  if (!s) return nullptr;
  std::string bytes;
  for (char16_t c : *s) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return json{{"b", base::base64_encode(bytes)}};
}

base::Status status_of(const json& r, const char* what) {
  // Only a literal true is success; any other answer becomes an error carrying the thread's last
  // error, so call this directly after the request.
  if (r.is_boolean() && r.get<bool>()) return base::ok();
  return base::err(std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")");
}


// "file:C:/a%20b" or "file://server/share/x": the form the index keeps.
std::u16string file_url(std::u16string_view path) {
  std::string out = "file:";
  std::u16string_view rest = path;
  if (rest.starts_with(u"\\\\")) {
    out += "//";
    rest.remove_prefix(2);
  }
  const std::string utf8 = base::utf16_to_utf8_lossy(rest);
  // Works on UTF-8 bytes, so a non-ASCII character becomes several escapes: é gives %C3%A9. The
  // bytes are unsigned because isalnum is undefined for negative values. A '%' is not in the list
  // and becomes %25, which keeps it apart from an escape.
  for (unsigned char c : utf8) {
    if (c == '\\') {
      out += '/';
    } else if (std::isalnum(c) || std::strchr("-._~/:!$&'()*+,;=@", c)) {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return base::utf8_to_utf16_lossy(out);
}

// Splits a FILETIME, 100-nanosecond ticks since 1601, into UTC year, month, day, hour, minute,
// second and nanoseconds.
std::array<std::int64_t, 7> calendar(FILETIME t) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  // Whole seconds, moved from the 1601 epoch to 1970; negative for earlier dates.
  const std::int64_t secs = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
  // Rounds down for negative values, where plain division would round towards zero: second -1
  // gives day -1 and a remainder of 86399, which is 23:59:59 on the day before.
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const std::int64_t rem = secs - days * 86400;
  // Days since 1970 to a civil date (proleptic Gregorian).
  days += 719468;
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days. For 1 January 1970, days is 719468: era 4, day of era 135080, year of era 369, day of
  // year 306, month index 10, hence day 1, month 1.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so one is added: 369 + 1600 + 1 =
  // 1970.
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return {y, m, d, rem / 3600, rem / 60 % 60, rem % 60, static_cast<std::int64_t>(ticks % 10000000) * 100};
}

// Appends a row for each entry below `folder`, a directory before its contents. The folder itself
// gets no row, and one that cannot be opened adds nothing, without an error.
void crawl(const std::u16string& folder, double rank, std::vector<sim::SearchIndexRow>& out) {
  WIN32_FIND_DATAW data;
  const std::u16string base_path = folder.ends_with(u"\\") ? folder : folder + u"\\";
  HANDLE find = FindFirstFileW((base_path + u"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string name(data.cFileName);
    // Following "." or ".." would recurse without end.
    if (name == u"." || name == u"..") continue;
    const std::u16string path = base_path + name;
    const bool dir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    sim::SearchIndexRow row;
    row.name = name;
    row.url = file_url(path);
    const std::size_t dot = name.find_last_of(u'.');
    // The last extension with its dot: "a.tar.gz" gives ".gz". A name without a dot, or with its
    // only dot in front as in ".profile", has an empty type.
    row.item_type = dir ? u"Directory" : dot == std::u16string::npos || dot == 0 ? u"" : name.substr(dot);
    row.time = calendar(data.ftLastWriteTime);
    // Directories keep no size, which is sent as null.
    if (!dir) row.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    row.rank = rank;
    out.push_back(std::move(row));
    // Reparse points are listed but not entered: a junction to a parent folder would make the
    // recursion endless. Each level has its own `data`, so the recursion does not disturb this
    // one.
    if (dir && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) crawl(path, rank, out);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

namespace com {

void register_oledb_classes(ClassTable& t) { t.add(CLSID_MSDAINITIALIZE, create_initializer, "MSDAINITIALIZE"); }

// Called by CoTaskMemFree for all task memory; addresses that are not handle arrays are simply not
// in the set.
void note_task_memory_freed(void* p) {
  if (!p) return;
  std::lock_guard lock(log().mu);
  log().arrays.erase(p);
}

}  // namespace com

namespace sim {

base::Status search_index_add(const std::vector<SearchIndexRow>& rows) {
  json list = json::array();
  for (const SearchIndexRow& r : rows) {
    json row{{"name", units_json(r.name)}, {"url", units_json(r.url)}, {"type", units_json(r.item_type)},
             {"rank", r.rank}};
    // Left out altogether when absent, while time and size are sent as null, so the service can
    // tell a missing field from a null one.
    if (r.file_name) row["file_name"] = units_json(r.file_name);
    row["time"] = r.time ? json(*r.time) : json();
    row["size"] = r.size ? json(*r.size) : json();
    list.push_back(std::move(row));
  }
  return status_of(client::call({{"op", "sim.search_index_add"}, {"rows", std::move(list)}}), "search_index_add");
}

base::Status search_index_crawl(LPCWSTR folder, double rank) {
  if (!folder) return base::err("search_index_crawl: no folder");
  std::vector<SearchIndexRow> rows;
  crawl(folder, rank, rows);
  // All rows go in one request, which is made even if the crawl found nothing.
  return search_index_add(rows);
}

base::Status search_index_clear() { return status_of(client::call({{"op", "sim.search_index_clear"}}), "search_index_clear"); }

// Sets a control for the step named `f.step`, which must be spelt as the objects look it up, such
// as "GetNextRows". An initialiser reads the controls at its creation, so set them before creating
// it.
base::Status search_fault(const SearchFault& f) {
  return status_of(client::call({{"op", "sim.search_fault"},
                                 {"step", f.step},
                                 {"hr", f.hr},
                                 {"null_object", f.null_object},
                                 {"at", f.at},
                                 {"no_array", f.no_array}}),
                   "search_fault");
}

base::Status search_faults_clear() { return status_of(client::call({{"op", "sim.search_faults_clear"}}), "search_faults_clear"); }

std::vector<std::string> search_statements() {
  std::vector<std::string> out;
  const json r = client::call({{"op", "sim.search_statements"}});
  // Anything but an array, such as a failed request, yields an empty list.
  if (r.is_array())
    for (const json& s : r) out.push_back(s.value("text", ""));
  return out;
}

// Copies calls, live objects and outstanding arrays under one lock, so the three agree with each
// other.
OledbLog oledb_log() {
  std::lock_guard lock(log().mu);
  return OledbLog{{log().calls.begin(), log().calls.end()}, log().live, static_cast<long>(log().arrays.size())};
}

void oledb_log_clear() {
  std::lock_guard lock(log().mu);
  // Clears the calls only; live objects and outstanding arrays are still counted, as they still
  // exist.
  log().calls.clear();
}

}  // namespace sim

}  // namespace win
