// Poisons locks the way a failing writer does and takes the poison off again when the case ends, so that
// a process-wide record is healthy for the next case run in the same process.
#pragma once

#include <functional>
#include <vector>

namespace test_support {

class Poisons {
 public:
  Poisons() = default;
  Poisons(const Poisons&) = delete;
  Poisons& operator=(const Poisons&) = delete;
  ~Poisons() { clear(); }

  template <class G>
  void poison(G& lock) {
    try {
      if constexpr (requires { lock.write(); }) {
        auto held = lock.write();
        throw 1;
      } else {
        auto held = lock.lock();
        throw 1;
      }
    } catch (int) {
    }
    undo_.push_back([&lock] { lock.clear_poison(); });
  }
  void clear() {
    for (auto& undo : undo_) undo();
    undo_.clear();
  }

 private:
  std::vector<std::function<void()>> undo_;
};

}  // namespace test_support
