#pragma once
// The GTK main thread. GTK, GDK and WebKit are touched only there; other threads hand work over
// with these two calls.
#include <chrono>
#include <functional>
#include <future>
#include <type_traits>

namespace shell {

bool is_main_thread(); // any thread

// Queues fn on the main loop and returns at once. Any thread.
void post_main(std::function<void()> fn);
// Queues fn on the main loop to run once `delay` has passed. Any thread.
void post_main_after(std::chrono::milliseconds delay, std::function<void()> fn);

// Runs fn on the main thread and waits for its result; on the main thread it runs at once. Any thread.
template <class F> auto run_on_main(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (is_main_thread())
        return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    post_main([task] { (*task)(); });
    return result.get();
}

} // namespace shell
