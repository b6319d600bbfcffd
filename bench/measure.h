// What a bench prints beside its figures: the CPU time of the calling thread, and the machine's load.
#pragma once

#include <time.h>

#include <fstream>
#include <string>

namespace bench {

inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The 1, 5 and 15 minute load averages, "12.30 10.02 8.75".
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace bench
