#include "shell/main_thread.h"

#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/runtime.h"

#include <glib.h>
#include <thread>

namespace shell {

namespace {

// The thread that runs GTK. Until the application claims it, that is the thread that loaded the
// program, which is where main() runs.
std::thread::id& main_thread_id() {
    static std::thread::id id = std::this_thread::get_id();
    return id;
}

// Taken at load time, on the process's first thread.
[[maybe_unused]] const bool g_main_thread_known = (main_thread_id(), true);

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    try {
        (*fn)();
    } catch (...) {
        log::error(detail::log_target, "main-thread call failed: {}", runtime::describe_current_exception());
    }
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

bool is_main_thread() {
    return std::this_thread::get_id() == main_thread_id();
}

void post_main(std::function<void()> fn) {
    // g_idle_add_full attaches to the default context, which gtk_main runs; the destroy notify frees
    // the closure whether or not it ever ran.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

void post_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted,
                       new std::function<void()>(std::move(fn)), delete_posted);
}

namespace detail {

void claim_main_thread() {
    main_thread_id() = std::this_thread::get_id();
}

} // namespace detail

} // namespace shell
