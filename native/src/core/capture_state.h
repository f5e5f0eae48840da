#pragma once
// The process-wide record of the capture in progress and of the open pins.
#include "core/shared_rgba.h"
#include "shell/mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace glintra {

// A window the user may pick in window mode, in logical pixels relative to its monitor.
struct WindowInfo {
    std::string title;
    std::string app_name;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

// One captured monitor.
struct CapturedFrame {
    SharedRgba image;
    std::vector<WindowInfo> windows;
    double scale_factor = 1.0;
    int x = 0; // origin and size in physical pixels of the desktop
    int y = 0;
    int width = 0;
    int height = 0;
    bool is_primary = false;
};

struct CaptureState {
    shell::Mutex<std::string> mode;                            // "area" or "window" of the last such capture
    shell::Mutex<std::map<std::string, CapturedFrame>> frames; // by overlay label
    shell::Mutex<std::map<std::string, SharedRgba>> pins;      // by pin label
    std::atomic<bool> busy{false};                             // a capture is in progress
    // Counts the claims of busy. A capture whose claim is no longer the latest was replaced by a
    // newer request and leaves the state, the frames and the overlays to that one.
    std::atomic<std::uint64_t> generation{0};
    // The generation of the capture still taking its monitors or opening its overlays, 0 once none is.
    std::atomic<std::uint64_t> starting{0};
};

} // namespace glintra
