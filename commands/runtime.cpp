// The only translation unit of the command layer that sees Boost.Asio.
#include "commands/runtime.h"

#include "base/thread.h"
#include "commands/frame.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace commands {

namespace {

// "task N panicked with message \"…\"" with the message escaped the way the runtime quotes it.
std::string panicked_text(std::uint64_t id, const std::string* message) {
  std::string t = "task " + std::to_string(id) + " panicked";
  if (!message) return t;
  return t + " with message " + quote_text(*message);
}

std::string cancelled_text(std::uint64_t id) { return "task " + std::to_string(id) + " was cancelled"; }

}  // namespace

struct Runtime::Impl {
  struct Job {
    std::uint64_t id;
    std::function<void()> work;
    Done done;
  };

  explicit Impl(RuntimeOptions o) : options(o), workers(o.worker_threads ? o.worker_threads : 1) {}

  RuntimeOptions options;
  boost::asio::thread_pool workers;
  std::atomic<std::uint64_t> next_id{1};

  std::mutex mutex;
  std::condition_variable wake;
  std::map<std::string, std::deque<Job>> lanes;  // waiting work by lane, none empty
  std::deque<std::string> turns;                 // the lanes with waiting work, next first
  std::size_t queued = 0;
  std::size_t threads = 0;  // pool threads alive
  std::size_t idle = 0;
  bool stopping = false;

  // Under the lock.
  void queue(Job job, std::string lane) {
    auto [it, added] = lanes.try_emplace(std::move(lane));
    // A lane that had nothing waiting goes first: a window's single call is not queued behind another
    // window's burst, while lanes that keep work waiting take turns.
    if (added) turns.push_front(it->first);
    it->second.push_back(std::move(job));
    ++queued;
  }
  Job take() {
    std::string lane = std::move(turns.front());
    turns.pop_front();
    auto it = lanes.find(lane);
    Job job = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) {
      lanes.erase(it);
    } else {
      turns.push_back(std::move(lane));
    }
    --queued;
    return job;
  }
  std::deque<Job> take_all() {
    std::deque<Job> all;
    while (queued > 0) all.push_back(take());
    return all;
  }

  void complete(Done done, std::optional<std::string> failure) {
    boost::asio::post(workers, [done = std::move(done), failure = std::move(failure)]() mutable {
      done(std::move(failure));
    });
  }

  void pool_loop() {
    // A page waits for each answer: on a busy machine the thread is put off its processor for less.
    base::prefer_short_time_slices();
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      const bool woken = wake.wait_for(lock, options.blocking_idle_end, [&] { return stopping || queued > 0; });
      --idle;
      if (stopping || !woken) break;
      Job job = take();
      lock.unlock();
      std::optional<std::string> failure;
      try {
        job.work();
      } catch (const std::exception& e) {
        std::string message = e.what();
        failure = panicked_text(job.id, &message);
      } catch (...) {
        failure = panicked_text(job.id, nullptr);
      }
      job.work = nullptr;  // release the work's captures on the pool thread
      complete(std::move(job.done), std::move(failure));
      lock.lock();
    }
    const bool last = --threads == 0 && !stopping;
    lock.unlock();
    // What a burst's threads allocated stays in their arenas unless it is handed back.
    if (last) base::release_free_memory();
  }
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_shared<Impl>(options)) {}

Runtime::~Runtime() {
  std::deque<Impl::Job> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    dropped = impl_->take_all();
  }
  // Each pool thread holds the state it needs; an idle one ends at once, a busy one after its work.
  impl_->wake.notify_all();
  // Let the tasks in flight (and the answers of finished blocking work) run out; blocking work they start
  // now is answered as cancelled at once.
  impl_->workers.join();
  // Work that never started is answered here, on the stopping thread.
  for (auto& job : dropped) {
    job.work = nullptr;
    if (job.done) job.done(cancelled_text(job.id));
  }
}

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(impl_->workers, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A task answers its own call on every path; nothing here may end a worker thread.
    }
  });
}

void Runtime::spawn_blocking(std::function<void()> work, Done done, std::string lane) {
  Impl& s = *impl_;
  std::uint64_t id = s.next_id.fetch_add(1);
  bool queued = false;
  {
    std::lock_guard lock(s.mutex);
    if (!s.stopping) {
      queued = true;
      s.queue({id, std::move(work), std::move(done)}, std::move(lane));
      if (s.idle < s.queued && s.threads < s.options.max_blocking_threads) {
        try {
          std::thread([keep = impl_] { keep->pool_loop(); }).detach();
          ++s.threads;
        } catch (const std::system_error&) {
          // No thread to be had now: the work waits for one of the pool's own.
        }
      }
    }
  }
  if (!queued) {
    // Too late for the pool: answer at once rather than never.
    if (done) done(cancelled_text(id));
    return;
  }
  s.wake.notify_one();
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}

}  // namespace commands
