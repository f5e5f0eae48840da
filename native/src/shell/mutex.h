#pragma once
// A mutex that owns its data and is poisoned when a guard is released during stack unwinding,
// so that the next user learns that the data may be half-changed.
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace shell {

struct Poisoned {};

template <class T> class Mutex {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!owner_)
                return;
            if (std::uncaught_exceptions() > exceptions_)
                owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Mutex;
        explicit Guard(Mutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        Mutex* owner_;
        int exceptions_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocks until the lock is free; fails when the data was poisoned (the lock is then not held).
    std::expected<Guard, Poisoned> lock() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return std::unexpected(Poisoned{});
        }
        return Guard(this);
    }
    bool is_poisoned() {
        std::lock_guard g(mutex_);
        return poisoned_;
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

} // namespace shell
