// The only translation unit of the command layer that sees Boost.Asio.
#include "commands/runtime.h"

#include "commands/frame.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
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
  std::deque<Job> queue;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  bool stopping = false;

  void complete(Done done, std::optional<std::string> failure) {
    boost::asio::post(workers, [done = std::move(done), failure = std::move(failure)]() mutable {
      done(std::move(failure));
    });
  }

  void pool_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      --idle;
      if (stopping) return;
      Job job = std::move(queue.front());
      queue.pop_front();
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
  }
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_shared<Impl>(options)) {}

Runtime::~Runtime() {
  std::deque<Impl::Job> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    dropped.swap(impl_->queue);
  }
  impl_->wake.notify_all();
  // Each pool thread holds the state it needs; an idle one ends at once, a busy one after its work.
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& t : impl_->threads) t.detach();
  }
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

void Runtime::spawn_blocking(std::function<void()> work, Done done) {
  Impl& s = *impl_;
  std::uint64_t id = s.next_id.fetch_add(1);
  bool queued = false;
  {
    std::lock_guard lock(s.mutex);
    if (!s.stopping) {
      queued = true;
      s.queue.push_back({id, std::move(work), std::move(done)});
      if (s.idle < s.queue.size() && s.threads.size() < s.options.max_blocking_threads)
        s.threads.emplace_back([keep = impl_] { keep->pool_loop(); });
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
  return impl_->threads.size();
}

}  // namespace commands
