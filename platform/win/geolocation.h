// Windows.Devices.Geolocation in the shape of its WinRT interfaces: the locator with its access request,
// desired accuracy, status and one position (with a maximum age and a time-out), and the asynchronous
// operations these hand back. Activation goes by the runtime class name, as RoGetActivationFactory and
// RoActivateInstance do. The simulated session holds the location service (access state, status, the
// last fix and its age, the time a new fix takes, a permission prompt, failures).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win/winrt.h"

namespace win {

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
inline constexpr IID IID_IGeolocator{0x6F72C003, 0x6765, 0x6F6C, {0x6F, 0x63, 0x61, 0x74, 0x6F, 0x72, 0x00, 0x01}};
inline constexpr IID IID_IGeolocatorStatics{0x6F72C004, 0x6765, 0x6F6C, {0x73, 0x74, 0x61, 0x74, 0x69, 0x63, 0x73, 0x01}};
inline constexpr IID IID_IGeoposition{0x6F72C005, 0x6765, 0x6F70, {0x6F, 0x73, 0x69, 0x74, 0x69, 0x6F, 0x6E, 0x01}};
inline constexpr IID IID_IGeocoordinate{0x6F72C006, 0x6765, 0x6F63, {0x6F, 0x6F, 0x72, 0x64, 0x00, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IGeocoordinateWithPoint{0x6F72C007, 0x6765, 0x6F63, {0x70, 0x6F, 0x69, 0x6E, 0x74, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IGeopoint{0x6F72C008, 0x6765, 0x6F70, {0x6F, 0x69, 0x6E, 0x74, 0x00, 0x00, 0x00, 0x01}};


}  // namespace win
