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
    bool is_primary = false; // its overlay takes the keyboard
    bool operator==(const OverlayPlacement&) const = default;
};

// The placement of every label that still has a frame, in the labels' order.
std::vector<OverlayPlacement> collect_overlay_placements(const std::vector<std::string>& labels,
                                                         const std::map<std::string, CapturedFrame>& frames);

// The window of one overlay: hidden, borderless, above the others, on every workspace.
shell::WindowAttributes overlay_window_attributes(const std::string& label);

// Builds and places one hidden overlay per label, or takes the prepared overlay of that label when it
// was placed alike (others are replaced, and those of monitors gone are closed), then starts the
// fallback timer, and answers true.
// `current` is asked on the main thread before each window is built; once it says no (a newer
// capture has taken over), nothing more is built and the answer is false. Blocking; not on the
// main thread.
Result<bool> open_overlay_windows(shell::App& app, const std::vector<std::string>& labels,
                                  const std::function<bool()>& current);

// Overlays built ahead of a capture, on X11: one hidden window per monitor whose page loads and then
// waits for its frame, so that a capture only hands the frame over and shows the window. (On Wayland
// a page whose surface is not on the screen does not run, so nothing is prepared there.) Builds a
// window for every placement whose label has none. Main thread.
void prepare_overlay_windows(const std::vector<OverlayPlacement>& placements);

// Whether the label's window is a prepared overlay that no capture has taken yet. Main thread.
bool overlay_prepared(const std::string& label);

// Destroys the prepared overlays no capture has taken. Main thread.
void close_prepared_overlays();

// Shows an overlay and, when asked, gives it the keyboard focus. Any thread.
Result<void> show_overlay(shell::Window& window, bool focus);

// Waits, then shows and focuses every overlay of the capture that is still hidden, unless `current`
// says a newer capture has taken over (it has a timer of its own). Overlays prepared for a later
// capture are left hidden. The body of a detached thread.
void overlay_fallback_timer(std::chrono::nanoseconds delay, const std::function<bool()>& current);

} // namespace glintra
