// Capture times of the screen facility at the display's current size, as "name=value unit" lines.
// Run it on a display of the size to measure, e.g. `scripts/with-session --size 3840x2160 capture_bench`.
//
//   capture_shm_first_ms        a fresh source's first capture (connection, segment and all) on a
//                               server that has been read from before
//   capture_shm_ms              median of 20 captures through shared memory (what the program uses)
//   capture_shm_released_ms     the same, each after the source let go of its idle memory (the frame
//                               file it keeps for the next capture): what keeping that file buys
//   capture_shm_sysv_ms         the same with a System V segment
//   capture_getimage_ms         median of 20 plain GetImage captures
//   capture_2threads_shared_ms  two threads capturing at once through one source (one connection)
//   capture_2threads_separate_ms  the same through one source each (two connections)
//   list_monitors_ms, list_windows_ms  median of 20 listings
#include "capture/screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace glintra;
using Clock = std::chrono::steady_clock;

constexpr int runs = 20;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median time of `step`, each time after `prepare` (not timed); nothing when it fails (the failure
// is reported on standard error).
std::optional<double> timed(const std::function<Result<void>()>& step,
                            const std::function<void()>& prepare = {}) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        const auto start = Clock::now();
        if (auto ok = step(); !ok) {
            std::fprintf(stderr, "capture_bench: %s\n", app_error_text(ok.error()).c_str());
            return std::nullopt;
        }
        times.push_back(milliseconds_since(start));
    }
    return median(times);
}

void print(const char* name, std::optional<double> ms) {
    if (ms)
        fmt::print("{}={:.2f} ms\n", name, *ms);
    else
        fmt::print("{}=n/a ms\n", name);
}

Result<void> capture_with(ScreenSource& source, const MonitorInfo& monitor) {
    auto image = source.capture_monitor(monitor);
    if (!image)
        return fail(image.error());
    return {};
}

// Both threads capture `monitor` once; the time until both are done.
Result<void> two_at_once(ScreenSource& first, ScreenSource& second, const MonitorInfo& monitor) {
    Result<void> a, b;
    std::thread other([&] { b = capture_with(second, monitor); });
    a = capture_with(first, monitor);
    other.join();
    if (!a)
        return a;
    return b;
}

} // namespace

int main() {
    auto source = make_x11_screen_source();
    const auto listed = source->list_monitors();
    if (!listed) {
        std::fprintf(stderr, "capture_bench: %s\n", app_error_text(listed.error()).c_str());
        return 1;
    }
    const MonitorInfo monitor = listed->front();
    fmt::print("monitor_width={} px\nmonitor_height={} px\n", monitor.rect.width, monitor.rect.height);

    // A freshly started virtual server touches its framebuffer pages for the first time during the
    // first reads; a desktop's server has long done that. Warm it up with a source that is thrown
    // away, so the first capture below costs what it costs a running program.
    {
        auto warm_up = make_x11_screen_source({.transport = PixelTransport::GetImage});
        for (int i = 0; i < 3; ++i)
            (void)capture_with(*warm_up, monitor);
    }
    auto fresh = make_x11_screen_source();
    const auto start = Clock::now();
    const bool first_ok = capture_with(*fresh, monitor).has_value();
    print("capture_shm_first_ms", first_ok ? std::optional(milliseconds_since(start)) : std::nullopt);
    (void)capture_with(*source, monitor);
    print("capture_shm_ms", timed([&] { return capture_with(*source, monitor); }));
    print("capture_shm_released_ms",
          timed([&] { return capture_with(*source, monitor); }, [&] { source->release_idle_memory(); }));

    auto sysv = make_x11_screen_source({.transport = PixelTransport::SharedMemorySysV});
    (void)capture_with(*sysv, monitor); // warm: the segment is made once
    print("capture_shm_sysv_ms", timed([&] { return capture_with(*sysv, monitor); }));

    auto plain = make_x11_screen_source({.transport = PixelTransport::GetImage});
    (void)capture_with(*plain, monitor);
    print("capture_getimage_ms", timed([&] { return capture_with(*plain, monitor); }));

    auto second = make_x11_screen_source();
    (void)two_at_once(*source, *source, monitor);
    (void)capture_with(*second, monitor);
    print("capture_2threads_shared_ms", timed([&] { return two_at_once(*source, *source, monitor); }));
    print("capture_2threads_separate_ms", timed([&] { return two_at_once(*source, *second, monitor); }));

    print("list_monitors_ms", timed([&]() -> Result<void> {
              auto monitors = source->list_monitors();
              if (!monitors)
                  return fail(monitors.error());
              return {};
          }));
    print("list_windows_ms", timed([&]() -> Result<void> {
              auto windows = source->list_windows();
              if (!windows)
                  return fail(windows.error());
              return {};
          }));
    return 0;
}
