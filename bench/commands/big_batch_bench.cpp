// One window's huge file-command call against another window's calls: the real program on a real
// session; one bare client sends move_files and recycle_files with N paths (none of them there, so the
// time is the decoding and checking) and create_desktop_folder with a 10 MB name, while a second one
// calls get_app_status over and over. Prints the big call's time and the longest wait of the other
// window's calls while it ran (goal: at most 100 ms).
//   build/bench/commands_big_batch_bench [paths, 100000 by default]
#include <algorithm>
#include <atomic>

#include "bench/commands/program_harness.h"

using namespace program_bench;

namespace {

std::string invoke_frame(const std::string& cmd, const nlohmann::json& args) {
  return nlohmann::json{{"type", "invoke"}, {"id", 1}, {"cmd", cmd}, {"args", args}}.dump();
}

void measure(const Program& p, const char* what, const std::string& frame) {
  Client big(p), other(p);
  other.call();
  std::atomic<bool> done{false};
  double big_ms = 0;
  std::string reply;
  std::thread sender([&] {
    const auto t0 = Clock::now();
    big.ws.write(net::buffer(frame));
    big.buffer.clear();
    big.ws.read(big.buffer);
    big_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    reply = beast::buffers_to_string(big.buffer.data());
    done = true;
  });
  double longest = 0;
  int calls = 0;
  while (!done) {
    const auto t0 = Clock::now();
    if (!other.call()) die("get_app_status failed");
    longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ++calls;
  }
  sender.join();
  const bool ok = reply.find(R"("ok":true)") != std::string::npos;
  std::printf("%-34s %8.1f ms (%s)  other window: %5d calls, longest %7.1f ms  (goal <= 100 ms)\n", what, big_ms,
              ok ? "answered" : "error", calls, longest);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  Program p;
  nlohmann::json paths = nlohmann::json::array();
  for (int i = 0; i < n; ++i) paths.push_back("C:\\Users\\bench\\Desktop\\missing-" + std::to_string(i) + ".txt");
  const std::string label = std::to_string(n) + " paths";
  measure(p, ("move_files, " + label).c_str(),
          invoke_frame("move_files", {{"paths", paths}, {"targetDirectory", "C:\\Users\\bench\\Desktop"}}));
  measure(p, ("recycle_files, " + label).c_str(), invoke_frame("recycle_files", {{"paths", paths}}));
  measure(p, "create_desktop_folder, 10 MB name",
          invoke_frame("create_desktop_folder", {{"name", std::string(10u << 20, 'n')}}));
  return 0;
}
