// Windows Runtime basics in the shape of their interfaces: runtime class names, IInspectable, the
// asynchronous operations and their completion handlers. The layer's own interface identifiers (a real
// back end takes the platform's).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win/ole32.h"

namespace win {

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

inline constexpr IID IID_IInspectable{0x6F72C001, 0x7669, 0x6E73, {0x70, 0x65, 0x63, 0x74, 0x61, 0x62, 0x6C, 0x65}};
inline constexpr IID IID_IAsyncInfo{0x6F72C002, 0x6173, 0x796E, {0x63, 0x69, 0x6E, 0x66, 0x6F, 0x00, 0x00, 0x01}};

// Activation by runtime class name, for the classes this layer knows (the Geolocator and the media
// session manager; geolocation.cpp). The statics of a class (IGeolocatorStatics for the Geolocator);
// REGDB_E_CLASSNOTREG for an unknown class, E_NOINTERFACE for another interface.
HRESULT RoGetActivationFactory(HSTRING activatable_class_id, REFIID iid, void** factory);
// A new instance of a runtime class, as IInspectable (QueryInterface it to IGeolocator).
HRESULT RoActivateInstance(HSTRING activatable_class_id, IInspectable** instance);

}  // namespace win
