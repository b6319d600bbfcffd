// The locator's objects in the process, each standing for a location-service object of the session.
// A completion handler is called from a thread of its own that waits in the session for the operation.
#include "platform/win/geolocation.h"


#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/com_ptr.h"
#include "platform/win/winrt_media.h"

namespace win {
namespace {

using client::json;

// Every reply of the location service carries "hr"; a broken session is E_FAIL.
HRESULT hr_of(const json& r) {
  // A reply that is no object, or whose "hr" is absent or not an integer, counts as failure. The
  // value is read as 64 bits and then narrowed, so a code sent unsigned works too: 2147942405
  // (0x80070005) becomes the negative E_ACCESSDENIED.
  if (!r.is_object()) return E_FAIL;
  auto it = r.find("hr");
  return it != r.end() && it->is_number_integer() ? static_cast<HRESULT>(it->get<std::int64_t>()) : E_FAIL;
}

// The operation's name goes into the same object as its arguments, so no argument may itself be
// called "op".
json call(const char* op, json args = json::object()) {
  args["op"] = op;
  return client::call(args);
}

// The parts every object here shares: IInspectable's methods, and a reference count that deletes the
// object when the last reference goes.
#define ORVELANE_INSPECTABLE(name_text)                 \
  HRESULT GetIids(ULONG* count, IID** iids) override {  \
    if (count) *count = 0;                              \
    if (iids) *iids = nullptr;                          \
    return S_OK;                                        \
  }                                                     \
  HRESULT GetRuntimeClassName(HSTRING* name) override { \
    if (!name) return E_POINTER;                        \
    *name = name_text;                                  \
    return S_OK;                                        \
  }                                                     \
  HRESULT GetTrustLevel(INT32* level) override {        \
    if (!level) return E_POINTER;                       \
    *level = 0;                                         \
    return S_OK;                                        \
  }

// Needs a member refs_ in the class. The count is kept in a local because refs_ is gone after
// `delete this`. AsyncOperation writes its own pair, having to tell the session before it is
// deleted.
#define ORVELANE_REFCOUNTED                         \
  ULONG AddRef() override { return refs_.add(); }   \
  ULONG Release() override {                        \
    ULONG left = refs_.release();                   \
    if (left == 0) delete this;                     \
    return left;                                    \
  }

// ---- positions ----

class Geopoint final : public IGeopoint {
 public:
  // `id` is the id of the operation that found the position. Geoposition, Geocoordinate and
  // Geopoint pass it on together with a copy of the coordinates, so each of them can outlive the
  // object it was read from.
  explicit Geopoint(BasicGeoposition p, std::uint64_t id) : p_(p), id_(id) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return com::query({{IID_IUnknown, this}, {IID_IInspectable, this}, {IID_IGeopoint, this}}, iid, out);
  }
  ORVELANE_INSPECTABLE(u"Windows.Devices.Geolocation.Geopoint")
  ORVELANE_REFCOUNTED
  HRESULT get_Position(BasicGeoposition* value) override {
    if (!value) return E_POINTER;
    // The coordinates are already here; the session is asked only whether this step may succeed.
    // If it reports a failure, that code is returned and *value is left alone.
    HRESULT hr = hr_of(call("geo.read", {{"object", id_}, {"step", "position"}}));
    if (FAILED(hr)) return hr;
    *value = p_;
    return S_OK;
  }

 private:
  com::RefCount refs_;
  BasicGeoposition p_;
  std::uint64_t id_;
};

// One object behind both coordinate interfaces, as the platform's Geocoordinate is.
class Geocoordinate final : public IGeocoordinate, public IGeocoordinateWithPoint {
 public:
  explicit Geocoordinate(BasicGeoposition p, std::uint64_t id) : p_(p), id_(id) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Both bases lead to IUnknown, so a plain conversion of `this` would be ambiguous. IUnknown
    // and IInspectable go through IGeocoordinate in every case, as COM requires the same IUnknown
    // pointer each time.
    IGeocoordinate* c = this;
    return com::query({{IID_IUnknown, c}, {IID_IInspectable, c}, {IID_IGeocoordinate, c},
                       {IID_IGeocoordinateWithPoint, static_cast<IGeocoordinateWithPoint*>(this)}},
                      iid, out);
  }
  ORVELANE_INSPECTABLE(u"Windows.Devices.Geolocation.Geocoordinate")
  ORVELANE_REFCOUNTED
  HRESULT get_Latitude(DOUBLE* value) override { return value ? (*value = p_.Latitude, S_OK) : E_POINTER; }
  // Latitude, longitude and accuracy are answered from the process without a session call, unlike
  // the point.
  HRESULT get_Longitude(DOUBLE* value) override { return value ? (*value = p_.Longitude, S_OK) : E_POINTER; }
  // A fixed accuracy, whatever the fix was.
  HRESULT get_Accuracy(DOUBLE* value) override { return value ? (*value = 25.0, S_OK) : E_POINTER; }
  HRESULT get_Point(IGeopoint** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    // *value is already null here, so a caller that ignores the failure code finds no stale
    // pointer.
    HRESULT hr = hr_of(call("geo.read", {{"object", id_}, {"step", "point"}}));
    if (FAILED(hr)) return hr;
    *value = new Geopoint(p_, id_);
    return S_OK;
  }

 private:
  com::RefCount refs_;
  BasicGeoposition p_;
  std::uint64_t id_;
};

// The first of three nested objects: a caller goes from here to the coordinate and then to the
// point, and the session can refuse at each step. A new object is made on every call and belongs
// to the caller.
class Geoposition final : public IGeoposition {
 public:
  explicit Geoposition(BasicGeoposition p, std::uint64_t id) : p_(p), id_(id) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return com::query({{IID_IUnknown, this}, {IID_IInspectable, this}, {IID_IGeoposition, this}}, iid, out);
  }
  ORVELANE_INSPECTABLE(u"Windows.Devices.Geolocation.Geoposition")
  ORVELANE_REFCOUNTED
  HRESULT get_Coordinate(IGeocoordinate** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    HRESULT hr = hr_of(call("geo.read", {{"object", id_}, {"step", "coordinate"}}));
    if (FAILED(hr)) return hr;
    *value = new Geocoordinate(p_, id_);
    return S_OK;
  }

 private:
  com::RefCount refs_;
  BasicGeoposition p_;
  std::uint64_t id_;
};

// ---- asynchronous operations ----

template <class TResult>
TResult results_of(const json& r, std::uint64_t op);

template <>
GeolocationAccessStatus results_of<GeolocationAccessStatus>(const json& r, std::uint64_t) {
  // Without "access" the result is 0, Unspecified, so a gap in the reply is not taken for
  // permission.
  return static_cast<GeolocationAccessStatus>(r.value("access", 0));
}

template <>
IGeoposition* results_of<IGeoposition*>(const json& r, std::uint64_t op) {
  // The two branches differ in kind, so the expression makes a temporary; binding it to a const
  // reference keeps it alive to the end of the function. A missing fix or number reads as 0.
  const json& p = r.contains("fix") ? r["fix"] : json::object();
  // Built anew on each call, so two GetResults calls give two separate objects, each to be
  // released by the caller.
  return new Geoposition(BasicGeoposition{p.value("lat", 0.0), p.value("lon", 0.0), p.value("alt", 0.0)}, op);
}

// Begins as Started. put_Completed starts a waiter thread, which stores the session's reply
// through settle() and then calls the handler; GetResults builds the result from the stored reply.
// mu_ guards handler_, status_, error_ and last_, which the waiter and the callers share.
template <class TResult>
class AsyncOperation final : public IAsyncOperation<TResult>, public IAsyncInfo {
 public:
  AsyncOperation(std::uint64_t id, UINT32 number) : id_(id), number_(number) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Picks one of the two bases for IUnknown and IInspectable, as in Geocoordinate, so that the
    // object's identity is the same for every query.
    IAsyncOperation<TResult>* op = this;
    return com::query({{IID_IUnknown, op}, {IID_IInspectable, op}, {IID_IAsyncInfo, static_cast<IAsyncInfo*>(this)}}, iid, out);
  }
  ORVELANE_INSPECTABLE(u"Windows.Foundation.IAsyncOperation")

  HRESULT put_Completed(IAsyncOperationCompletedHandler<TResult>* handler) override {
    if (!handler) return E_POINTER;
    {
      std::lock_guard lock(mu_);
      // Refused while a handler is set, so it can't be overwritten and its reference lost.
      if (handler_) return E_ILLEGAL_DELEGATE_ASSIGNMENT;
      // This reference belongs to handler_; the waiter takes it over and releases it after the
      // call.
      handler->AddRef();
      handler_ = handler;
    }
    // Must happen before the thread exists: taken inside it, the caller could already have
    // released the last reference and `this` would be gone.
    AddRef();  // held by the waiter until the handler has run
    std::thread([this] {
      // Waits without holding mu_, so the status can be read and Cancel called in the meantime.
      json r = call("geo.wait", {{"operation", id_}});
      // The outcome is stored before the handler runs, because handlers usually call GetResults,
      // which refuses while the status is Started.
      AsyncStatus status = settle(r);
      IAsyncOperationCompletedHandler<TResult>* h;
      {
        std::lock_guard lock(mu_);
        // Taken out under the lock but invoked outside it: the handler may call get_Status or
        // GetResults, which lock mu_ themselves and would deadlock.
        h = std::exchange(handler_, nullptr);
      }
      if (h) {
        h->Invoke(this, status);
        h->Release();
      }
      // Can be the last reference, in which case the object is deleted on this thread; nothing may
      // touch `this` afterwards.
      Release();
    }).detach();
    return S_OK;
  }
  // The caller gets a reference of its own. Once the waiter has taken the handler, the answer is
  // null.
  HRESULT get_Completed(IAsyncOperationCompletedHandler<TResult>** handler) override {
    if (!handler) return E_POINTER;
    std::lock_guard lock(mu_);
    *handler = handler_;
    if (handler_) handler_->AddRef();
    return S_OK;
  }
  HRESULT GetResults(TResult* results) override {
    if (!results) return E_POINTER;
    std::lock_guard lock(mu_);
    if (status_ == AsyncStatus::Started) return E_ILLEGAL_METHOD_CALL;
    // A cancelled operation may carry a success code in error_. Returning that would look like a
    // valid result, so it is replaced by E_ILLEGAL_METHOD_CALL.
    if (status_ != AsyncStatus::Completed) return FAILED(error_) ? error_ : E_ILLEGAL_METHOD_CALL;
    *results = results_of<TResult>(last_, id_);
    return S_OK;
  }

  HRESULT get_Id(UINT32* id) override { return id ? (*id = number_, S_OK) : E_POINTER; }
  HRESULT get_Status(AsyncStatus* status) override {
    if (!status) return E_POINTER;
    std::lock_guard lock(mu_);
    *status = status_;
    return S_OK;
  }
  // Gives the stored code only for the status Error; a cancelled operation reports S_OK here.
  HRESULT get_ErrorCode(HRESULT* error) override {
    if (!error) return E_POINTER;
    std::lock_guard lock(mu_);
    *error = status_ == AsyncStatus::Error ? error_ : S_OK;
    return S_OK;
  }
  HRESULT Cancel() override {
    // Only passes the request on. The status changes when the waiter's own call returns with the
    // outcome.
    call("geo.cancel", {{"operation", id_}});
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }

  ULONG AddRef() override { return refs_.add(); }
  // The session's operation is released once, with the last reference, and before the delete
  // because id_ is still needed.
  ULONG Release() override {
    ULONG left = refs_.release();
    if (left == 0) {
      call("geo.release", {{"operation", id_}});
      delete this;
    }
    return left;
  }

 private:
  AsyncStatus settle(const json& r) {
    std::lock_guard lock(mu_);
    // Kept whole, since what GetResults reads from it depends on TResult.
    last_ = r;
    if (!r.is_object()) {
      status_ = AsyncStatus::Error;
      error_ = E_FAIL;
    } else {
      // A reply without "status" counts as 3, Error.
      status_ = static_cast<AsyncStatus>(r.value("status", 3));
      error_ = hr_of(r);
    }
    // Returned while the lock is held, so the handler is given the very status that was stored.
    return status_;
  }

  com::RefCount refs_;
  std::uint64_t id_;
  UINT32 number_;
  std::mutex mu_;
  // Holds a reference from put_Completed until the waiter takes it.
  IAsyncOperationCompletedHandler<TResult>* handler_ = nullptr;
  AsyncStatus status_ = AsyncStatus::Started;
  HRESULT error_ = S_OK;
  json last_;
};

// An operation just started in the session: "operation" is its id there.
template <class TResult>
HRESULT started(const json& r, IAsyncOperation<TResult>** out) {
  // A failed start is returned at once, with no operation object; *out keeps the null that the
  // callers put there.
  HRESULT hr = hr_of(r);
  if (FAILED(hr)) return hr;
  // Atomic because operations may be started from several threads. A static in a function template
  // exists once per TResult, so each result type counts from 1 separately.
  static std::atomic<UINT32> numbers{1};
  *out = new AsyncOperation<TResult>(r.value("operation", std::uint64_t{0}), numbers++);
  return S_OK;
}

// ---- the locator ----

class Geolocator final : public IGeolocator {
 public:
  explicit Geolocator(std::uint64_t id) : id_(id) {}
  // Runs from Release when the last reference goes and frees the session's locator, so the shared
  // reference-count macro is enough for this class.
  ~Geolocator() { call("geo.release", {{"object", id_}}); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return com::query({{IID_IUnknown, this}, {IID_IInspectable, this}, {IID_IGeolocator, this}}, iid, out);
  }
  ORVELANE_INSPECTABLE(RuntimeClass_Windows_Devices_Geolocation_Geolocator)

  HRESULT get_DesiredAccuracy(PositionAccuracy* value) override {
    if (!value) return E_POINTER;
    *value = accuracy_;
    return S_OK;
  }
  HRESULT put_DesiredAccuracy(PositionAccuracy value) override {
    HRESULT hr = hr_of(call("geo.set_accuracy", {{"object", id_}, {"accuracy", static_cast<int>(value)}}));
    // Stored only after the session has accepted it, so get_DesiredAccuracy, which answers from
    // this field alone, keeps the last accepted value.
    if (SUCCEEDED(hr)) accuracy_ = value;
    return hr;
  }
  HRESULT get_LocationStatus(PositionStatus* value) override {
    if (!value) return E_POINTER;
    json r = call("geo.status", {{"object", id_}});
    HRESULT hr = hr_of(r);
    // A successful reply without "status" reads as 5, NotAvailable; on failure *value is not
    // written.
    if (SUCCEEDED(hr)) *value = static_cast<PositionStatus>(r.value("status", 5));
    return hr;
  }
  HRESULT GetGeopositionAsync(IAsyncOperation<IGeoposition*>** operation) override {
    // The platform's defaults: any cached age is refused, no time-out of the service's own.
    return GetGeopositionAsyncWithAgeAndTimeout(TimeSpan{0}, TimeSpan{0}, operation);
  }
  HRESULT GetGeopositionAsyncWithAgeAndTimeout(TimeSpan maximum_age, TimeSpan timeout,
                                               IAsyncOperation<IGeoposition*>** operation) override {
    if (!operation) return E_POINTER;
    *operation = nullptr;
    // Durations are passed on in TimeSpan's unit of 100 nanoseconds: ten seconds are 100,000,000.
    return started(call("geo.get_position", {{"object", id_}, {"max_age", maximum_age.Duration}, {"timeout", timeout.Duration}}),
                   operation);
  }

  ORVELANE_REFCOUNTED

 private:
  com::RefCount refs_;
  std::uint64_t id_;
  PositionAccuracy accuracy_ = PositionAccuracy::Default;
};

// Keeps no state besides its count. Access is requested for the process as a whole, so no session
// object's id is sent.
class GeolocatorStatics final : public IGeolocatorStatics {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return com::query({{IID_IUnknown, this}, {IID_IInspectable, this}, {IID_IGeolocatorStatics, this}}, iid, out);
  }
  ORVELANE_INSPECTABLE(RuntimeClass_Windows_Devices_Geolocation_Geolocator)
  ORVELANE_REFCOUNTED
  HRESULT RequestAccessAsync(IAsyncOperation<GeolocationAccessStatus>** operation) override {
    if (!operation) return E_POINTER;
    *operation = nullptr;
    return started(call("geo.request_access"), operation);
  }

 private:
  com::RefCount refs_;
};

bool is_geolocator(HSTRING name) {
  // Null is tested first because a string_view can't be made from a null pointer. The comparison
  // is exact, including case.
  return name && std::u16string_view(name) == RuntimeClass_Windows_Devices_Geolocation_Geolocator;
}

}  // namespace

// Wraps a callable as a handler. put_Completed takes a reference of its own, so the caller still
// has to release the one returned here.
template <class TResult>
IAsyncOperationCompletedHandler<TResult>* MakeCompletedHandler(
    std::function<HRESULT(IAsyncOperation<TResult>*, AsyncStatus)> invoke) {
  class Handler final : public IAsyncOperationCompletedHandler<TResult> {
   public:
    explicit Handler(std::function<HRESULT(IAsyncOperation<TResult>*, AsyncStatus)> f) : f_(std::move(f)) {}
    // Answers to IUnknown alone.
    HRESULT QueryInterface(REFIID iid, void** out) override { return com::query({{IID_IUnknown, this}}, iid, out); }
    ORVELANE_REFCOUNTED
    HRESULT Invoke(IAsyncOperation<TResult>* operation, AsyncStatus status) override { return f_(operation, status); }

   private:
    com::RefCount refs_;
    std::function<HRESULT(IAsyncOperation<TResult>*, AsyncStatus)> f_;
  };
  return new Handler(std::move(invoke));
}

// The template's body is in this .cpp, so other files can link only against the result types
// instantiated here. A new result type needs a line of its own.
template IAsyncOperationCompletedHandler<GeolocationAccessStatus>* MakeCompletedHandler(
    std::function<HRESULT(IAsyncOperation<GeolocationAccessStatus>*, AsyncStatus)>);
template IAsyncOperationCompletedHandler<IGeoposition*>* MakeCompletedHandler(
    std::function<HRESULT(IAsyncOperation<IGeoposition*>*, AsyncStatus)>);
template IAsyncOperationCompletedHandler<IGlobalSystemMediaTransportControlsSessionManager*>* MakeCompletedHandler(
    std::function<HRESULT(IAsyncOperation<IGlobalSystemMediaTransportControlsSessionManager*>*, AsyncStatus)>);
template IAsyncOperationCompletedHandler<IGlobalSystemMediaTransportControlsSessionMediaProperties*>* MakeCompletedHandler(
    std::function<HRESULT(IAsyncOperation<IGlobalSystemMediaTransportControlsSessionMediaProperties*>*, AsyncStatus)>);
template IAsyncOperationCompletedHandler<boolean>* MakeCompletedHandler(
    std::function<HRESULT(IAsyncOperation<boolean>*, AsyncStatus)>);

HRESULT RoGetActivationFactory(HSTRING activatable_class_id, REFIID iid, void** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  // Checked before the locator's name, because any other name ends below in REGDB_E_CLASSNOTREG.
  if (activatable_class_id &&
      std::u16string_view(activatable_class_id) == RuntimeClass_Windows_Media_Control_GlobalSystemMediaTransportControlsSessionManager)
    return media_session_manager_statics(iid, factory);
  if (!is_geolocator(activatable_class_id)) return REGDB_E_CLASSNOTREG;
  // Holds the first reference during the query. On return it is dropped, leaving the one
  // QueryInterface handed out, or, for an unsupported interface, none, which deletes the object.
  ComPtr<IGeolocatorStatics> statics;
  *statics.out() = new GeolocatorStatics();
  return statics->QueryInterface(iid, factory);
}

HRESULT RoActivateInstance(HSTRING activatable_class_id, IInspectable** instance) {
  if (!instance) return E_POINTER;
  *instance = nullptr;
  // Only the locator can be created directly; the media session manager is reached through its
  // factory.
  if (!is_geolocator(activatable_class_id)) return REGDB_E_CLASSNOTREG;
  // The session's object comes first: if it is refused, for whatever reason, no local object is
  // made and *instance stays null.
  json r = call("geo.activate");
  HRESULT hr = hr_of(r);
  if (FAILED(hr)) return hr;
  *instance = new Geolocator(r.value("object", std::uint64_t{0}));
  return S_OK;
}

}  // namespace win
