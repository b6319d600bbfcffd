// CLSID_ApplicationActivationManager: starts the packaged applications the session knows (registered
// by a test); each start is recorded there.
#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/wire.h"

namespace win {
namespace {

using client::json;

// Forwards an application start to the session as one request and turns the answer into COM terms:
// a number is the process id, anything else becomes a failure code. The class table calls the
// factory, which builds a manager, queries it for the interface asked for and drops its own
// reference. A manager holds only its reference count, so no call depends on an earlier one.
class ActivationManager final : public IApplicationActivationManager {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return com::query({{IID_IApplicationActivationManager, this}}, iid, out);
  }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    const ULONG n = refs_.release();
    if (n == 0) delete this;
    return n;
  }
  HRESULT ActivateApplication(LPCWSTR id, LPCWSTR arguments, ACTIVATEOPTIONS options, DWORD* pid) override {
    if (!id) return E_INVALIDARG;
    json r = client::call({{"op", "ActivateApplication"},
                           {"id", client::text(id)},
                           {"arguments", client::text(arguments)},
                           {"options", static_cast<int>(options)}});
    if (!r.is_number()) {
      const DWORD e = GetLastError();
      return HRESULT_FROM_WIN32(e ? e : ERROR_FILE_NOT_FOUND);
    }
    if (pid) *pid = r.get<DWORD>();
    return S_OK;
  }
  HRESULT ActivateForFile(LPCWSTR, void*, LPCWSTR, DWORD*) override { return E_NOTIMPL; }
  HRESULT ActivateForProtocol(LPCWSTR, void*, DWORD*) override { return E_NOTIMPL; }

 private:
  ~ActivationManager() = default;
  com::RefCount refs_;
};

HRESULT create_activation_manager(REFIID iid, void** out) {
  auto* m = new ActivationManager();
  const HRESULT hr = m->QueryInterface(iid, out);
  // After a failed query this drops the last reference and the object deletes itself.
  m->Release();
  return hr;
}

}  // namespace

namespace com {
void register_activation_classes(ClassTable& t) {
  t.add(CLSID_ApplicationActivationManager, create_activation_manager, "ApplicationActivationManager");
}
}  // namespace com

}  // namespace win
