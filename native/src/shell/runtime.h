#pragma once
// The asynchronous runtime: detached tasks and a pool of blocking threads that grows on demand,
// so that a thread waiting on a dialog never starves a capture. Every call here is safe from any thread.
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace shell::runtime {

// Runs job on a pool thread. An exception that escapes it is logged and dropped.
void spawn(std::function<void()> job);

// A task's outcome: its value, or the runtime's text for a task that ended with an exception.
template <class T> using Joined = std::expected<T, std::string>;

std::string describe_current_exception(); // call inside a catch block

template <class F> auto spawn_blocking(F fn) -> std::future<Joined<std::invoke_result_t<F>>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<Joined<R>>>();
    auto future = promise->get_future();
    spawn([promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                promise->set_value(Joined<R>{});
            } else {
                promise->set_value(Joined<R>{fn()});
            }
        } catch (...) {
            promise->set_value(std::unexpected(describe_current_exception()));
        }
    });
    return future;
}

void sleep_for(std::chrono::milliseconds duration);

} // namespace shell::runtime
