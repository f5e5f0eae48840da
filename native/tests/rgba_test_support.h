#pragma once
// Moving test images between the owning buffer tests write by hand and the shared memory frames and
// pins keep their pixels in.
#include "core/rgba.h"
#include "core/shared_rgba.h"

namespace glintra {

// Throws (failing the test) when no memory file can be made.
inline SharedRgba shared(const RgbaBuffer& image) {
    return SharedRgba::copy_of(image).value();
}

inline RgbaBuffer owned(RgbaView image) {
    return {image.width, image.height, {image.pixels.begin(), image.pixels.end()}};
}

} // namespace glintra
