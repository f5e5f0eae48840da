#pragma once
// The arithmetic of the capture routine, kept apart from threads, the shell and the X server so
// that each rule can be checked with plain numbers: which windows may be picked, where each lies
// on each monitor, and which monitor a full-screen capture takes.
#include "capture/screen.h"
#include "core/capture_state.h"
#include "core/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glintra {

// A desktop window the user may pick, as read once per capture; physical pixels of the desktop.
struct WindowCandidate {
    std::string title;
    std::string app_name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0; // at least min_candidate_size
    std::uint32_t height = 0;

    friend bool operator==(const WindowCandidate&, const WindowCandidate&) = default;
};

// Smaller windows (in physical pixels) are never offered: they are tool tips, docks and the like.
inline constexpr std::uint32_t min_candidate_size = 40;
// The smallest visible part (in logical pixels) worth offering on a monitor.
inline constexpr double min_visible_size = 20.0;

// The candidates among `windows` (top-most first, as the facility lists them), in the same order.
// Left out: a minimized window or one whose state is unknown, a window of process `own_pid`, a
// window whose rectangle is unknown, and one narrower or lower than min_candidate_size. A window
// whose process is unknown stays; an unknown title or application name becomes empty text.
std::vector<WindowCandidate> window_candidates(const std::vector<DesktopWindow>& windows,
                                               std::uint32_t own_pid);

// A rectangle in logical pixels relative to a monitor's top-left corner.
struct LogicalRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    friend bool operator==(const LogicalRect&, const LogicalRect&) = default;
};

// The part of `window` that lies on `frame`'s monitor, or nothing when that part is narrower or
// lower than min_visible_size (or not a number, with a broken scale factor).
std::optional<LogicalRect> visible_part(const WindowCandidate& window, const CapturedFrame& frame);

// The windows the user may pick on `frame`, top-most first: each candidate's visible part.
std::vector<WindowInfo> frame_windows(const std::vector<WindowCandidate>& candidates,
                                      const CapturedFrame& frame);

// The frame of `monitor` before its pixels are read: the monitor's place and size in physical
// pixels, its scale and whether it is the primary one. A capture's overlays are placed by these,
// and so are those prepared ahead of it: a capture takes a prepared overlay only when both are
// placed alike.
CapturedFrame monitor_frame(const MonitorInfo& monitor);

// A pointer position in physical pixels of the desktop.
struct PointerPosition {
    double x = 0;
    double y = 0;
};

// The frame a full-screen capture keeps: the first, in monitor order, that contains the pointer
// (left and top edges inside, right and bottom edges outside); else the first primary one; else
// the first. With no pointer (the query failed) only the last two rules apply. An empty list gives
// the error "No monitor to capture".
Result<std::size_t> fullscreen_frame_index(const std::vector<CapturedFrame>& frames,
                                           std::optional<PointerPosition> pointer);

} // namespace glintra
