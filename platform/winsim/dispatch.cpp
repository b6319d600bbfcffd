// The table from op name to handler, filled once by every handler file, and the request helpers the
// handlers share.
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/win/wire.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

std::string lower8(const std::string& s) { return wire::utf8(wire::lower(wire::utf16(s))); }

Window* Call::window(const char* key) const { return find_window(s, u64(key)); }

std::uint64_t Call::u64(const char* key) const {
  const json& v = field(req, key);
  return v.is_number() ? as_number<std::uint64_t>(v, key) : 0;
}

bool Call::caller_gone() const {
  char c;
  ssize_t r = ::recv(conn.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void OpTable::add(std::string_view op, Handler handler) {
  if (!ops_.emplace(std::string(op), handler).second) {
    std::fprintf(stderr, "winsim: the op %.*s is registered twice\n", static_cast<int>(op.size()), op.data());
    std::abort();
  }
}

Handler OpTable::find(const std::string& op) const {
  auto it = ops_.find(op);
  return it == ops_.end() ? nullptr : it->second;
}

const OpTable& op_table() {
  static const OpTable table = [] {
    OpTable t;
    register_session_ops(t);
    register_user32_ops(t);
    register_user32_menu_ops(t);
    register_user32_icon_ops(t);
    register_gdi32_paint_ops(t);
    register_monitor_ops(t);
    register_kernel32_ops(t);
    register_kernel32_file_ops(t);
    register_kernel32_memory_ops(t);
    register_shell32_ops(t);
    register_shell32_file_ops(t);
    register_advapi32_ops(t);
    register_dwmapi_ops(t);
    register_uiautomation_ops(t);
    register_geolocation_ops(t);
    register_oledb_ops(t);
    register_sim_ops(t);
    register_sim_file_ops(t);
    register_user32_mouse_ops(t);
    register_propsys_ops(t);
    register_sim_running_app_ops(t);
    register_shell32_app_ops(t);
    register_gdi32_capture_ops(t);
    register_device_ops(t);
    register_input_method_ops(t);
    register_media_ops(t);
    return t;
  }();
  return table;
}

json dispatch(Call& call) {
  std::string op = call.req.value("op", "");
  Handler h = op_table().find(op);
  if (!h) return fail_text(ERROR_INVALID_FUNCTION, "unknown request: " + op);
  auto failing = call.s.call_failures.find(op);
  if (failing != call.s.call_failures.end() && failing->second.count > 0) {
    const DWORD code = failing->second.code;
    if (--failing->second.count == 0) {
      call.s.call_failures.erase(failing);
      publish_focus(call.s);
    }
    return fail(code);
  }
  ++call.s.requests_answered;
  ++call.s.requests_by_op[op];
  return h(call);
}

}  // namespace winsim
