/*
 * Works out, from plain numbers, which desktop windows can be picked, where each shows on each
 * monitor, and which monitor a full-screen capture keeps. window_candidates filters the desktop's
 * window list once. frame_windows then clips every candidate against each frame that monitor_frame
 * placed, through visible_part. fullscreen_frame_index chooses among the frames using the pointer.
 * No state is shared between calls.
 */
#include "capture/frames.h"

#include <algorithm>

namespace glintra {

std::vector<WindowCandidate> window_candidates(const std::vector<DesktopWindow>& windows,
                                               std::uint32_t own_pid) {
    std::vector<WindowCandidate> candidates;
    for (const DesktopWindow& window : windows) {
        // A window whose minimized state is unknown counts as minimized and is dropped.
        if (window.minimized.value_or(true))
            continue;
        // A window with no known process passes this test.
        if (window.pid && *window.pid == own_pid)
            continue;
        if (!window.rect)
            continue;
        const ScreenRect& r = *window.rect;
        if (r.width < min_candidate_size || r.height < min_candidate_size)
            continue;
        candidates.push_back(WindowCandidate{window.title.value_or(""), window.app_name.value_or(""), r.x,
                                             r.y, r.width, r.height});
    }
    return candidates;
}

CapturedFrame monitor_frame(const MonitorInfo& monitor) {
    CapturedFrame frame;
    frame.scale_factor = monitor.scale_factor;
    frame.x = monitor.rect.x;
    frame.y = monitor.rect.y;
    frame.width = static_cast<int>(monitor.rect.width);
    frame.height = static_cast<int>(monitor.rect.height);
    frame.is_primary = monitor.is_primary;
    return frame;
}

std::optional<LogicalRect> visible_part(const WindowCandidate& window, const CapturedFrame& frame) {
    const double s = frame.scale_factor;
    // The subtraction is done in 64 bits, so coordinates far apart cannot overflow 32-bit
    // arithmetic.
    const auto dx = static_cast<double>(std::int64_t{window.x} - frame.x);
    const auto dy = static_cast<double>(std::int64_t{window.y} - frame.y);
    // Example: window x=2000, width 800, frame x=1920, width 1920, scale 2. Then dx=80, left=40,
    // right=min(440, 960)=440, so w=400 logical pixels. A window lying wholly left of the frame
    // gets a negative w and is refused.
    const double left = std::max(dx / s, 0.0);
    const double top = std::max(dy / s, 0.0);
    const double right = std::min((dx + window.width) / s, frame.width / s);
    const double bottom = std::min((dy + window.height) / s, frame.height / s);
    const double w = right - left;
    const double h = bottom - top;
    // Written so that a NaN fails the test too.
    if (!(w >= min_visible_size && h >= min_visible_size))
        return std::nullopt;
    return LogicalRect{left, top, w, h};
}

std::vector<WindowInfo> frame_windows(const std::vector<WindowCandidate>& candidates,
                                      const CapturedFrame& frame) {
    std::vector<WindowInfo> windows;
    for (const WindowCandidate& candidate : candidates) {
        const auto part = visible_part(candidate, frame);
        if (!part)
            continue;
        WindowInfo info;
        info.title = candidate.title;
        info.app_name = candidate.app_name;
        // Each coordinate is converted to WindowInfo's own field type.
        info.x = static_cast<decltype(info.x)>(part->x);
        info.y = static_cast<decltype(info.y)>(part->y);
        info.w = static_cast<decltype(info.w)>(part->w);
        info.h = static_cast<decltype(info.h)>(part->h);
        windows.push_back(std::move(info));
    }
    return windows;
}

Result<std::size_t> fullscreen_frame_index(const std::vector<CapturedFrame>& frames,
                                           std::optional<PointerPosition> pointer) {
    if (frames.empty())
        return fail("No monitor to capture");
    if (pointer) {
        const auto contains = [&](const CapturedFrame& f) {
            // The frame's corner is taken as double so that the comparison with the pointer stays
            // in floating point. With frame x=1920 and width 1920, a pointer at x=3840 belongs to
            // the next frame, not this one.
            const double x = f.x, y = f.y;
            return x <= pointer->x && pointer->x < x + f.width && y <= pointer->y &&
                   pointer->y < y + f.height;
        };
        if (auto it = std::ranges::find_if(frames, contains); it != frames.end())
            return static_cast<std::size_t>(it - frames.begin());
    }
    // The is_primary member serves as the predicate, so the first frame whose flag is set wins.
    if (auto it = std::ranges::find_if(frames, &CapturedFrame::is_primary); it != frames.end())
        return static_cast<std::size_t>(it - frames.begin());
    // When nothing contains the pointer and no frame is primary, index 0 is returned; the list is
    // known not to be empty here.
    return 0;
}

} // namespace glintra
