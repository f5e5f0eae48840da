#pragma once
// The overlay windows of an area or window capture: one borderless window per monitor, built
// hidden and placed in physical pixels, shown when its page is ready or after 1.5 s at the latest.
#include "core/capture_state.h"
#include "core/error.h"
#include "shell/app.h"
#include "shell/window.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace glintra {

struct OverlayPlacement {
    std::string label;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale_factor = 1;
    bool operator==(const OverlayPlacement&) const = default;
};

// The placement of every label that still has a frame, in the labels' order.
std::vector<OverlayPlacement> collect_overlay_placements(const std::vector<std::string>& labels,
                                                         const std::map<std::string, CapturedFrame>& frames);

// The window of one overlay: hidden, borderless, above the others, on every workspace.
shell::WindowAttributes overlay_window_attributes(const std::string& label);

// Builds and places one hidden overlay per label, then starts the fallback timer, and answers true.
// `current` is asked on the main thread before each window is built; once it says no (a newer
// capture has taken over), nothing more is built and the answer is false. Blocking; not on the
// main thread.
Result<bool> open_overlay_windows(shell::App& app, const std::vector<std::string>& labels,
                                  const std::function<bool()>& current);

// Shows an overlay and, when asked, gives it the keyboard focus. Any thread.
Result<void> show_overlay(shell::Window& window, bool focus);

// Waits, then shows and focuses every overlay that is still hidden. The body of a detached thread.
void overlay_fallback_timer(shell::App& app, std::chrono::nanoseconds delay);

} // namespace glintra
