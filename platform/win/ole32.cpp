// ole32: apartments per thread, the class table behind CoCreateInstance, task memory.
#include "platform/win/ole32.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <mutex>

#include "platform/win/com.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"

namespace win {
namespace {

// Models COM for the process. A mutex-guarded table maps thread ids to apartments: CoInitializeEx
// and CoUninitialize change it, while CoGetApartmentType and Home::current read it.
// CoCreateInstance asks Home::current whether the calling thread has an apartment, then finds the
// class in a table built on first use and lets its factory make the object. RefCount reports
// reference changes to a second table, keyed by creating thread and with its own mutex, which the
// sim functions read. Neither mutex is recursive, so code holding one must not call a function
// that takes it.
struct Apartment {
  bool multithreaded = false;
  unsigned initializations = 0;
};

struct Apartments {
  std::mutex mu;
  std::map<DWORD, Apartment> threads;  // threads inside an apartment
  // CoIncrementMTAUsage adds to this too, so it can exceed the number of multithreaded entries in
  // `threads`.
  unsigned multithreaded = 0;          // how many of them are multithreaded
};

Apartments& apartments() {
  static Apartments* a = new Apartments;  // threads may still leave their apartment at exit
  return *a;
}

// The low 32 bits are zero and the high ones set, so this can equal neither a thread id, which
// fits in 32 bits, nor the 0 that Home::current returns for no apartment.
constexpr std::uint64_t kMultithreadedApartment = 0xFFFFFFFF00000000ull;

// Live references of COM objects, by the thread that created each object.
struct LiveReferences {
  std::mutex mu;
  std::map<DWORD, long long> by_thread;
};

LiveReferences& live_references() {
  static LiveReferences* l = new LiveReferences;
  return *l;
}

void count_reference(DWORD creator, long long delta) {
  auto& l = live_references();
  std::lock_guard lock(l.mu);
  // A count that returns to zero loses its entry, so threads without live references take no room
  // in the map.
  if ((l.by_thread[creator] += delta) == 0) l.by_thread.erase(creator);
}

// Held by CoIncrementMTAUsage: the process's multithreaded apartment lives without a thread in it.
unsigned mta_usage = 0;

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit) {
  if (reserved) return E_INVALIDARG;
  const bool mta = (coinit & COINIT_APARTMENTTHREADED) == 0;
  auto& a = apartments();
  std::lock_guard lock(a.mu);
  auto [it, fresh] = a.threads.try_emplace(GetCurrentThreadId());
  if (fresh) {
    it->second = Apartment{mta, 1};
    if (mta) ++a.multithreaded;
    return S_OK;
  }
  // Nothing is counted on a mode conflict, which is why that call must not be paired with
  // CoUninitialize.
  if (it->second.multithreaded != mta) return RPC_E_CHANGED_MODE;
  ++it->second.initializations;
  return S_FALSE;
}

// The hold goes into the same counter as multithreaded threads, so readers test one number for the
// implicit apartment. The cookie is the count after the increment, hence never null for the first
// hold. `mta_usage` has no lock of its own and relies on the apartments mutex.
HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) {
  if (!cookie) return E_INVALIDARG;
  auto& a = apartments();
  std::lock_guard lock(a.mu);
  ++mta_usage;
  ++a.multithreaded;
  *cookie = reinterpret_cast<CO_MTA_USAGE_COOKIE>(static_cast<std::uintptr_t>(mta_usage));
  return S_OK;
}

HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) {
  if (!cookie) return E_INVALIDARG;
  auto& a = apartments();
  std::lock_guard lock(a.mu);
  if (mta_usage == 0) return E_INVALIDARG;
  --mta_usage;
  --a.multithreaded;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  auto& a = apartments();
  std::lock_guard lock(a.mu);
  auto it = a.threads.find(GetCurrentThreadId());
  if (it == a.threads.end()) return;  // as on Windows: an unbalanced call does nothing
  // Only the last balancing call leaves the apartment: after S_OK and one S_FALSE, the first call
  // drops the count from 2 to 1 and stops here.
  if (--it->second.initializations > 0) return;
  if (it->second.multithreaded) --a.multithreaded;
  a.threads.erase(it);
}

HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
  if (!type || !qualifier) return E_INVALIDARG;
  auto& a = apartments();
  std::lock_guard lock(a.mu);
  *qualifier = APTTYPEQUALIFIER_NONE;
  auto it = a.threads.find(GetCurrentThreadId());
  if (it != a.threads.end()) {
    *type = it->second.multithreaded ? APTTYPE_MTA : APTTYPE_STA;
    return S_OK;
  }
  // The thread has no entry of its own, but a multithreaded thread or a usage hold elsewhere
  // places it in the implicit apartment.
  if (a.multithreaded > 0) {
    *type = APTTYPE_MTA;
    *qualifier = APTTYPEQUALIFIER_IMPLICIT_MTA;
    return S_OK;
  }
  *type = APTTYPE_CURRENT;
  return CO_E_NOTINITIALIZED;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Home::current releases the apartments mutex before returning, so the factory below runs
  // without it and may query apartments itself.
  if (com::Home::current() == 0) return CO_E_NOTINITIALIZED;
  const com::ClassTable::Entry* entry = com::class_table().find(clsid);
  if (!entry || !(clsctx & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  if (outer) return CLASS_E_NOAGGREGATION;
  return entry->factory(iid, out);
}

// malloc(0) may return null, which callers would take for lack of memory, so an empty request gets
// one byte.
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID p) {
  // Must come before the free: afterwards another thread could be given the same address and
  // record it, and this call would erase the new record.
  com::note_task_memory_freed(p);
  std::free(p);
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  *clsid = CLSID{};
  if (!text) return CO_E_CLASSSTRING;
  const std::u16string t(text);
  // Positions of the hex digits of each field inside "{8-4-4-4-12}".
  if (t.size() != 38 || t[0] != u'{' || t[37] != u'}' || t[9] != u'-' || t[14] != u'-' || t[19] != u'-' || t[24] != u'-')
    return CO_E_CLASSSTRING;
  // Parses `digits` hex digits from `from`. `out` is written only if all of them are valid; the
  // longest field, 12 digits, needs 48 of the 64 bits.
  auto hex = [&](std::size_t from, std::size_t digits, std::uint64_t* out) {
    std::uint64_t v = 0;
    for (std::size_t i = from; i < from + digits; ++i) {
      const char16_t ch = t[i];
      int d = ch >= u'0' && ch <= u'9' ? ch - u'0' : ch >= u'a' && ch <= u'f' ? ch - u'a' + 10 : ch >= u'A' && ch <= u'F' ? ch - u'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint64_t>(d);
    }
    *out = v;
    return true;
  };
  std::uint64_t a = 0, b = 0, c = 0, d = 0, e = 0;
  if (!hex(1, 8, &a) || !hex(10, 4, &b) || !hex(15, 4, &c) || !hex(20, 4, &d) || !hex(25, 12, &e)) return CO_E_CLASSSTRING;
  clsid->Data1 = static_cast<std::uint32_t>(a);
  clsid->Data2 = static_cast<std::uint16_t>(b);
  clsid->Data3 = static_cast<std::uint16_t>(c);
  // The last two fields are stored byte by byte, most significant first. For
  // "{0000010B-0000-0000-C000-000000000046}", d is 0xC000, giving 0xC0 and 0x00, and e is 0x46,
  // which lands in Data4[7] at shift 0.
  clsid->Data4[0] = static_cast<std::uint8_t>(d >> 8);
  clsid->Data4[1] = static_cast<std::uint8_t>(d);
  for (int i = 0; i < 6; ++i) clsid->Data4[2 + i] = static_cast<std::uint8_t>(e >> (8 * (5 - i)));
  return S_OK;
}

int StringFromGUID2(const GUID& g, LPOLESTR out, int max) {
  // 38 visible characters and the NUL; nothing is written to a shorter buffer.
  if (!out || max < 39) return 0;
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  for (int i = 0; i < 39; ++i) out[i] = static_cast<OLECHAR>(text[i]);
  return 39;
}

namespace com {

// A new object counts as one live reference of the creating thread. Later changes are charged to
// that thread too, whichever thread makes them.
RefCount::RefCount() : creator_(GetCurrentThreadId()) { count_reference(creator_, 1); }

ULONG RefCount::add() {
  count_reference(creator_, 1);
  return ++n_;
}

ULONG RefCount::release() {
  // Reads `creator_` while this reference still keeps the object alive; once `n_` has dropped,
  // another holder may delete it.
  count_reference(creator_, -1);
  return --n_;
}

void ClassTable::add(const CLSID& clsid, Factory factory, std::string_view name) {
  // The first registration of a class id wins; a repeated one is ignored.
  if (find(clsid)) return;
  entries_.push_back({clsid, factory, name});
}

const ClassTable::Entry* ClassTable::find(const CLSID& clsid) const {
  for (const Entry& e : entries_)
    if (e.clsid == clsid) return &e;
  return nullptr;
}

LPWSTR task_text(std::u16string_view s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  for (size_t i = 0; i < s.size(); ++i) out[i] = s[i];
  out[s.size()] = 0;
  return out;
}

const ClassTable& class_table() {
  // The static's initialisation is thread-safe and the table is const afterwards, so lookups need
  // no lock and entry pointers stay valid.
  static const ClassTable table = [] {
    ClassTable t;
    register_shell32_classes(t);
    register_uiautomation_classes(t);
    register_wbem_classes(t);
    register_oledb_classes(t);
    register_activation_classes(t);
    register_msctf_classes(t);
    register_file_dialog_classes(t);
    register_mmdevice_classes(t);
    return t;
  }();
  return table;
}

HRESULT query(std::initializer_list<Offer> offers, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (offers.size() == 0) return E_NOINTERFACE;
  // IUnknown is answered with the first offer, so an object must keep its offers in the same
  // order: COM compares IUnknown pointers to tell whether two interfaces belong to one object.
  IUnknown* found = iid == IID_IUnknown ? offers.begin()->itf : nullptr;
  for (const Offer& o : offers)
    if (!found && o.iid == iid) found = o.itf;
  if (!found) return E_NOINTERFACE;
  // The caller receives its own reference and must release it.
  found->AddRef();
  *out = found;
  return S_OK;
}

std::uint64_t Home::current() {
  auto& a = apartments();
  std::lock_guard lock(a.mu);
  auto it = a.threads.find(GetCurrentThreadId());
  // A single-threaded apartment is identified by its thread's id.
  if (it != a.threads.end()) return it->second.multithreaded ? kMultithreadedApartment : it->first;
  return a.multithreaded > 0 ? kMultithreadedApartment : 0;
}

}  // namespace com

namespace sim {

// Lists threads that initialised COM themselves; those in the implicit apartment have no entry.
std::vector<ComApartment> com_apartments() {
  auto& a = apartments();
  std::lock_guard lock(a.mu);
  std::vector<ComApartment> out;
  for (auto& [tid, ap] : a.threads) out.push_back({tid, ap.multithreaded, ap.initializations});
  return out;
}

long long com_live_references(DWORD tid) {
  auto& l = live_references();
  std::lock_guard lock(l.mu);
  auto it = l.by_thread.find(tid);
  return it == l.by_thread.end() ? 0 : it->second;
}

unsigned com_initializations(DWORD tid) {
  auto& a = apartments();
  std::lock_guard lock(a.mu);
  auto it = a.threads.find(tid);
  return it == a.threads.end() ? 0 : it->second.initializations;
}

}  // namespace sim
}  // namespace win
