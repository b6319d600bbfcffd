// Windows.Devices.Geolocation in the shape of its WinRT interfaces: the locator with its access request,
// desired accuracy, status and one position (with a maximum age and a time-out), and the asynchronous
// operations these hand back. Activation goes by the runtime class name, as RoGetActivationFactory and
// RoActivateInstance do. The simulated session holds the location service (access state, status, the
// last fix and its age, the time a new fix takes, a permission prompt, failures).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win/ole32.h"

namespace win {

// ---- Windows Runtime basics ----

using INT32 = std::int32_t;
using UINT32 = std::uint32_t;
using INT64 = std::int64_t;
using DOUBLE = double;

using HSTRING = const char16_t*;  // a runtime class name; here the text itself

struct IInspectable : IUnknown {
  virtual HRESULT GetIids(ULONG* count, IID** iids) = 0;
  virtual HRESULT GetRuntimeClassName(HSTRING* name) = 0;
  virtual HRESULT GetTrustLevel(INT32* level) = 0;

 protected:
  ~IInspectable() = default;
};

constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000Eu);
constexpr HRESULT E_ILLEGAL_DELEGATE_ASSIGNMENT = static_cast<HRESULT>(0x80000018u);

enum class AsyncStatus : INT32 { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

struct IAsyncInfo : IInspectable {
  virtual HRESULT get_Id(UINT32* id) = 0;
  virtual HRESULT get_Status(AsyncStatus* status) = 0;
  virtual HRESULT get_ErrorCode(HRESULT* error) = 0;
  virtual HRESULT Cancel() = 0;
  virtual HRESULT Close() = 0;

 protected:
  ~IAsyncInfo() = default;
};

template <class TResult>
struct IAsyncOperation;

// Called once, on a thread of the runtime's, when the operation completes, fails or is cancelled
// (at once, inside put_Completed, when that has already happened).
template <class TResult>
struct IAsyncOperationCompletedHandler : IUnknown {
  virtual HRESULT Invoke(IAsyncOperation<TResult>* operation, AsyncStatus status) = 0;

 protected:
  ~IAsyncOperationCompletedHandler() = default;
};

template <class TResult>
struct IAsyncOperation : IInspectable {
  virtual HRESULT put_Completed(IAsyncOperationCompletedHandler<TResult>* handler) = 0;
  virtual HRESULT get_Completed(IAsyncOperationCompletedHandler<TResult>** handler) = 0;
  virtual HRESULT GetResults(TResult* results) = 0;

 protected:
  ~IAsyncOperation() = default;
};

// A completion handler made of a function, as WRL's Callback makes one; the caller owns one reference.
template <class TResult>
IAsyncOperationCompletedHandler<TResult>* MakeCompletedHandler(
    std::function<HRESULT(IAsyncOperation<TResult>*, AsyncStatus)> invoke);

// ---- Windows.Devices.Geolocation ----

inline constexpr char16_t RuntimeClass_Windows_Devices_Geolocation_Geolocator[] = u"Windows.Devices.Geolocation.Geolocator";

enum class GeolocationAccessStatus : INT32 { Unspecified = 0, Allowed = 1, Denied = 2 };
enum class PositionStatus : INT32 { Ready = 0, Initializing = 1, NoData = 2, Disabled = 3, NotInitialized = 4, NotAvailable = 5 };
enum class PositionAccuracy : INT32 { Default = 0, High = 1 };

struct TimeSpan {
  INT64 Duration;  // 100-nanosecond units
};

struct BasicGeoposition {
  DOUBLE Latitude;
  DOUBLE Longitude;
  DOUBLE Altitude;
};

struct IGeopoint : IInspectable {
  virtual HRESULT get_Position(BasicGeoposition* value) = 0;

 protected:
  ~IGeopoint() = default;
};

struct IGeocoordinate : IInspectable {
  virtual HRESULT get_Latitude(DOUBLE* value) = 0;
  virtual HRESULT get_Longitude(DOUBLE* value) = 0;
  virtual HRESULT get_Accuracy(DOUBLE* value) = 0;

 protected:
  ~IGeocoordinate() = default;
};

struct IGeocoordinateWithPoint : IInspectable {
  virtual HRESULT get_Point(IGeopoint** value) = 0;

 protected:
  ~IGeocoordinateWithPoint() = default;
};

struct IGeoposition : IInspectable {
  virtual HRESULT get_Coordinate(IGeocoordinate** value) = 0;

 protected:
  ~IGeoposition() = default;
};

struct IGeolocator : IInspectable {
  virtual HRESULT get_DesiredAccuracy(PositionAccuracy* value) = 0;
  virtual HRESULT put_DesiredAccuracy(PositionAccuracy value) = 0;
  virtual HRESULT get_LocationStatus(PositionStatus* value) = 0;
  virtual HRESULT GetGeopositionAsync(IAsyncOperation<IGeoposition*>** operation) = 0;
  virtual HRESULT GetGeopositionAsyncWithAgeAndTimeout(TimeSpan maximum_age, TimeSpan timeout,
                                                       IAsyncOperation<IGeoposition*>** operation) = 0;

 protected:
  ~IGeolocator() = default;
};

struct IGeolocatorStatics : IInspectable {
  virtual HRESULT RequestAccessAsync(IAsyncOperation<GeolocationAccessStatus>** operation) = 0;

 protected:
  ~IGeolocatorStatics() = default;
};

// The layer's own interface identifiers (a real back end takes the platform's).
inline constexpr IID IID_IInspectable{0x6F72C001, 0x7669, 0x6E73, {0x70, 0x65, 0x63, 0x74, 0x61, 0x62, 0x6C, 0x65}};
inline constexpr IID IID_IAsyncInfo{0x6F72C002, 0x6173, 0x796E, {0x63, 0x69, 0x6E, 0x66, 0x6F, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IGeolocator{0x6F72C003, 0x6765, 0x6F6C, {0x6F, 0x63, 0x61, 0x74, 0x6F, 0x72, 0x00, 0x01}};
inline constexpr IID IID_IGeolocatorStatics{0x6F72C004, 0x6765, 0x6F6C, {0x73, 0x74, 0x61, 0x74, 0x69, 0x63, 0x73, 0x01}};
inline constexpr IID IID_IGeoposition{0x6F72C005, 0x6765, 0x6F70, {0x6F, 0x73, 0x69, 0x74, 0x69, 0x6F, 0x6E, 0x01}};
inline constexpr IID IID_IGeocoordinate{0x6F72C006, 0x6765, 0x6F63, {0x6F, 0x6F, 0x72, 0x64, 0x00, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IGeocoordinateWithPoint{0x6F72C007, 0x6765, 0x6F63, {0x70, 0x6F, 0x69, 0x6E, 0x74, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IGeopoint{0x6F72C008, 0x6765, 0x6F70, {0x6F, 0x69, 0x6E, 0x74, 0x00, 0x00, 0x00, 0x01}};

// The statics of a runtime class (IGeolocatorStatics for the Geolocator); REGDB_E_CLASSNOTREG for an
// unknown class, E_NOINTERFACE for another interface.
HRESULT RoGetActivationFactory(HSTRING activatable_class_id, REFIID iid, void** factory);
// A new instance of a runtime class, as IInspectable (QueryInterface it to IGeolocator).
HRESULT RoActivateInstance(HSTRING activatable_class_id, IInspectable** instance);

}  // namespace win
