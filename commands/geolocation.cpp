/*
 * Answers a call with the device's latitude and longitude from the Windows location service, or
 * with an error text. The steps alternate: request_access and wait_for_position block on pool
 * threads, while start_position_request and answer_position run in their completions on runtime
 * workers. A shared PositionCall carries results and COM objects from step to step. It has no
 * lock, because a step starts only after the one before it has finished writing. The blocking
 * steps just record an HRESULT there, and the next completion turns it into text.
 */
#include "commands/geolocation.h"

#include <condition_variable>
#include <mutex>

#include "app/records/codec.h"
#include "platform/win/com_ptr.h"
#include "platform/win/geolocation.h"
#include "platform/win/win_text.h"

namespace commands {
namespace {

using win::AsyncStatus;
using win::ComPtr;
using win::HRESULT;

std::string system_error(HRESULT hr) { return win::text::hresult_text(static_cast<std::uint32_t>(hr)); }

// A blocking wait: a completion handler sets an event; the caller waits on it, then fetches the
// results or the error. No time-out of its own.
template <class T>
HRESULT wait_for(win::IAsyncOperation<T>* operation, T* results) {
  // Shared by the waiting thread and the completion handler, which may run on another thread. The
  // handler holds its own shared_ptr, so the mutex stays valid even if wait_for has already
  // returned.
  struct Event {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    AsyncStatus status = AsyncStatus::Started;
  };
  auto event = std::make_shared<Event>();
  ComPtr<win::IAsyncOperationCompletedHandler<T>> handler;
  *handler.out() = win::MakeCompletedHandler<T>([event](win::IAsyncOperation<T>*, AsyncStatus status) {
    std::lock_guard lock(event->mu);
    event->done = true;
    event->status = status;
    event->cv.notify_all();
    return win::S_OK;
  });
  // The mutex must not be held here: if the operation has already finished, the handler may run
  // during this call, and it locks the same mutex.
  HRESULT hr = operation->put_Completed(handler.get());
  if (win::FAILED(hr)) return hr;
  std::unique_lock lock(event->mu);
  // The predicate covers a handler that ran before the wait began, as well as spurious wake-ups.
  event->cv.wait(lock, [&] { return event->done; });
  if (event->status == AsyncStatus::Completed) return operation->GetResults(results);
  ComPtr<win::IAsyncInfo> info;
  // E_FAIL stands when no error information can be had. If the operation reports a success code
  // although it did not complete, that code is replaced, with E_ABORT for a cancelled operation
  // and E_FAIL otherwise, so the caller never takes it for a result.
  HRESULT error = win::E_FAIL;
  if (win::SUCCEEDED(operation->QueryInterface(win::IID_IAsyncInfo, info.put())) && win::SUCCEEDED(info->get_ErrorCode(&error)) &&
      win::SUCCEEDED(error))
    error = event->status == AsyncStatus::Canceled ? win::E_ABORT : win::E_FAIL;
  return error;
}

std::optional<int> read_status(win::IGeolocator* locator, HRESULT* hr) {
  win::PositionStatus status{};
  *hr = locator->get_LocationStatus(&status);
  if (win::FAILED(*hr)) return std::nullopt;
  return static_cast<int>(status);
}

// What one call keeps between its steps; every object is released when the call is answered.
struct PositionCall {
  // Stays S_OK only if the factory, the request and its wait all succeed; it must be checked
  // before access is trusted, since access keeps Unspecified otherwise.
  HRESULT access_hr = win::S_OK;
  win::GeolocationAccessStatus access = win::GeolocationAccessStatus::Unspecified;
  // Kept beyond the request because answer_position reads the service status from it again when
  // the position fails.
  ComPtr<win::IGeolocator> locator;
  ComPtr<win::IAsyncOperation<win::IGeoposition*>> operation;
  HRESULT position_hr = win::S_OK;
  ComPtr<win::IGeoposition> position;
};

// Step 1 on the blocking pool: the access request and its wait.
void request_access(PositionCall& c) {
  ComPtr<win::IGeolocatorStatics> statics;
  c.access_hr = win::RoGetActivationFactory(win::RuntimeClass_Windows_Devices_Geolocation_Geolocator, win::IID_IGeolocatorStatics,
                                            statics.put());
  if (win::FAILED(c.access_hr)) return;
  ComPtr<win::IAsyncOperation<win::GeolocationAccessStatus>> op;
  c.access_hr = statics->RequestAccessAsync(op.out());
  if (win::FAILED(c.access_hr)) return;
  c.access_hr = wait_for(op.get(), &c.access);
}

// Steps 2 to 6 up to the position request, on the task. An error text ends the call.
std::optional<std::string> start_position_request(PositionCall& c) {
  if (win::FAILED(c.access_hr)) return "Windows 定位权限请求失败：" + system_error(c.access_hr);
  if (c.access != win::GeolocationAccessStatus::Allowed)
    return "Windows 定位权限未允许：" + geolocation_access_text(static_cast<int>(c.access));
  ComPtr<win::IInspectable> instance;
  HRESULT hr = win::RoActivateInstance(win::RuntimeClass_Windows_Devices_Geolocation_Geolocator, instance.out());
  if (win::SUCCEEDED(hr)) hr = instance.query(win::IID_IGeolocator, &c.locator);
  if (win::FAILED(hr)) return system_error(hr);
  c.locator->put_DesiredAccuracy(win::PositionAccuracy::Default);  // a refusal changes nothing here
  std::optional<int> status = read_status(c.locator.get(), &hr);
  if (!status) return system_error(hr);
  // Only these two states end the call early. A service still initializing or without data yet
  // goes on to the request, which has its own time-out.
  if (*status == static_cast<int>(win::PositionStatus::Disabled) || *status == static_cast<int>(win::PositionStatus::NotAvailable))
    return "Windows 定位不可用：" + position_status_text(status);
  hr = c.locator->GetGeopositionAsyncWithAgeAndTimeout(win::TimeSpan{kPositionMaximumAge}, win::TimeSpan{kPositionTimeout},
                                                       c.operation.out());
  if (win::FAILED(hr)) return system_error(hr);
  return std::nullopt;
}

// Step 6's wait, on the blocking pool.
void wait_for_position(PositionCall& c) {
  // GetResults hands over a reference through this raw pointer. It is moved into c.position on
  // success only, which then owns and releases it; on failure c.position stays empty and
  // answer_position must not touch it.
  win::IGeoposition* position = nullptr;
  c.position_hr = wait_for(c.operation.get(), &position);
  if (win::SUCCEEDED(c.position_hr)) *c.position.out() = position;
}

// Steps 6 (its failure) to 8, on the task.
Outcome answer_position(PositionCall& c) {
  if (win::FAILED(c.position_hr)) {
    // This second status only enriches the message. If reading it fails, its HRESULT is ignored
    // and position_status_text gives its unknown text, while the position error is still reported.
    HRESULT status_hr = win::S_OK;
    std::optional<int> status = read_status(c.locator.get(), &status_hr);
    return base::err("Windows 定位获取失败：" + system_error(c.position_hr) + "（" + position_status_text(status) + "）");
  }
  ComPtr<win::IGeocoordinate> coordinate;
  HRESULT hr = c.position->get_Coordinate(coordinate.out());
  ComPtr<win::IGeocoordinateWithPoint> with_point;
  // Each step runs only if the one before succeeded, so hr ends up with the first failure and no
  // empty pointer is dereferenced.
  if (win::SUCCEEDED(hr)) hr = coordinate.query(win::IID_IGeocoordinateWithPoint, &with_point);
  ComPtr<win::IGeopoint> point;
  if (win::SUCCEEDED(hr)) hr = with_point->get_Point(point.out());
  win::BasicGeoposition p{};
  if (win::SUCCEEDED(hr)) hr = point->get_Position(&p);
  if (win::FAILED(hr)) return base::err(system_error(hr));
  Reply reply;
  reply.json = records::write_json(std::optional<records::GeoPosition>(records::GeoPosition{p.Latitude, p.Longitude}));
  return reply;
}

}  // namespace

std::string geolocation_access_text(int access) {
  // The value 1, Allowed, has no case: start_position_request asks for a text only when access was
  // not allowed.
  switch (access) {
    case 0:
      return "权限状态未确定";
    case 2:
      return "权限被拒绝";
    default:
      return "未知权限状态";
  }
}

std::string position_status_text(std::optional<int> status) {
  static constexpr const char* kTexts[] = {"已就绪", "初始化中", "无定位数据", "定位服务已关闭或权限被拒绝", "定位未初始化",
                                           "定位服务不可用"};
  // The range check guards the table index: 0 to 5 select one of the six texts, so 3 gives the
  // disabled text, and anything else is unknown.
  if (!status || *status < 0 || *status > 5) return "未知状态";
  return kTexts[*status];
}

void get_current_position(std::shared_ptr<Invocation>, Runtime& runtime, Respond respond) {
  auto c = std::make_shared<PositionCall>();
  Runtime* rt = &runtime;
  // The closures share ownership of c, so it lives through both waits. rt is used only after
  // success; a completion that carries a failure, such as cancellation when the runtime stops,
  // responds and returns without starting more work. Each path responds exactly once.
  runtime.spawn_blocking([c] { request_access(*c); }, [c, rt, respond](std::optional<std::string> failure) mutable {
    if (failure) return respond(base::err(std::move(*failure)));
    if (auto error = start_position_request(*c)) return respond(base::err(std::move(*error)));
    rt->spawn_blocking([c] { wait_for_position(*c); }, [c, respond](std::optional<std::string> failure) mutable {
      if (failure) return respond(base::err(std::move(*failure)));
      Outcome answer = answer_position(*c);
      // Drops this closure's hold on the COM objects before the answer goes out; the pool has
      // already cleared the captures of the finished wait.
      c.reset();
      respond(std::move(answer));
    });
  });
}

}  // namespace commands

namespace records {

std::string write_json(const std::optional<GeoPosition>& v) { return to_json(v); }

}  // namespace records
