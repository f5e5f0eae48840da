#include "shell/runtime.h"

#include "shell/log.h"
#include "shell/log_internal.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

namespace shell::runtime {

namespace {

// Workers are started on demand so that a job never queues behind a busy thread (a save dialog
// waiting for the user must not hold up a capture). A worker that stays idle for a while ends.
class Pool {
  public:
    static constexpr auto idle_timeout = std::chrono::seconds(30);

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        // Each queued job needs a waiting worker of its own; otherwise a new one is started.
        if (waiting_ >= jobs_.size()) {
            lock.unlock();
            wakeup_.notify_one();
            return;
        }
        lock.unlock();
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error& e) {
            // The job stays queued for the next worker that frees up.
            log::error(detail::log_target, "cannot start a worker thread: {}", e.what());
        }
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                ++waiting_;
                const bool has_job = wakeup_.wait_for(lock, idle_timeout, [this] { return !jobs_.empty(); });
                --waiting_;
                if (!has_job)
                    return;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            run(job);
            lock.lock();
        }
    }

    static void run(std::function<void()>& job) {
        try {
            job();
        } catch (...) {
            log::error(detail::log_target, "{}", describe_current_exception());
        }
    }

    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<std::function<void()>> jobs_;
    std::size_t waiting_ = 0;
};

Pool& pool() {
    // Never destroyed: detached workers may still be running while static objects are torn down.
    static Pool* instance = new Pool;
    return *instance;
}

} // namespace

void spawn(std::function<void()> job) {
    pool().submit(std::move(job));
}

std::string describe_current_exception() {
    if (!std::current_exception())
        return "task panicked";
    try {
        throw;
    } catch (const std::exception& e) {
        return fmt::format("task panicked: {}", e.what());
    } catch (...) {
        return "task panicked: unknown exception";
    }
}

void sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

} // namespace shell::runtime
