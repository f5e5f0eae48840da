#pragma once
// The screen sources' guard: exceptions (an allocation that fails on a huge monitor, say) become
// error texts instead of leaving the facility.
#include "core/error.h"

#include <exception>
#include <fmt/format.h>
#include <new>

namespace glintra {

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
