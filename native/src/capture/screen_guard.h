#pragma once
// What the screen sources (X11 and Wayland) share: their guard, and how many frame files they keep.
#include "core/error.h"

#include <cstddef>
#include <exception>
#include <fmt/format.h>
#include <new>

namespace glintra {

// Frame files kept while no frame holds them: one per monitor of a capture covers the usual desktops;
// a capture that starts while the last one's frames are still held takes fresh files.
inline constexpr std::size_t max_idle_frames = 4;

// Exceptions (an allocation that fails on a huge monitor, say) become error texts instead of leaving
// the facility.
template <class Fn> auto guarded(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return fail("Not enough memory for the screen capture");
    } catch (const std::exception& e) {
        return fail(fmt::format("Screen capture failed: {}", e.what()));
    }
}

} // namespace glintra
