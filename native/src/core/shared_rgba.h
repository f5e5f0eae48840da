#pragma once
// An RGBA image in a memory file: how frames and pins keep their pixels. The overlay and pin pages
// get them through the shell's shared bytes (the web process's helper maps the file and copies it
// into the page's typed array in one go), and whoever holds the pointer keeps the pixels readable,
// and unchanged, after the frame or pin itself has been dropped.
#include "core/error.h"
#include "core/rgba.h"
#include "shell/shared_memory.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace glintra {

struct SharedRgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // width × height × 4 bytes, laid out as in RgbaBuffer; null only for an image never made.
    std::shared_ptr<const shell::SharedMemory> memory;
    // An X pixmap of depth 32 whose pixels are these very bytes, when the X server wrote them into
    // memory it shares (the X11 capture): a window can show them without a copy. 0 when there is
    // none. It lives as long as `memory` does.
    std::uint32_t x11_pixmap = 0;

    std::span<const std::uint8_t> pixels() const {
        return memory ? memory->bytes() : std::span<const std::uint8_t>{};
    }
    RgbaView view() const { return {width, height, pixels()}; }
    operator RgbaView() const { return view(); }

    // An image whose pixels `fill` writes once, straight into the memory file (all
    // width × height × 4 bytes of it). Any thread.
    static Result<SharedRgba> make(std::uint32_t width, std::uint32_t height,
                                   const std::function<void(std::span<std::uint8_t>)>& fill) {
        auto memory = shell::SharedMemory::make(std::size_t{width} * height * 4, fill, "glintra-pixels");
        if (!memory)
            return fail(memory.error());
        return SharedRgba{width, height, std::move(*memory)};
    }
    // The same in a file of `pool`: a screen's frames have the same few sizes capture after capture,
    // and writing a file already in use costs far less than touching fresh memory.
    static Result<SharedRgba> make(shell::SharedMemoryPool& pool, std::uint32_t width, std::uint32_t height,
                                   const std::function<void(std::span<std::uint8_t>)>& fill) {
        auto memory = pool.make(std::size_t{width} * height * 4, fill, "glintra-pixels");
        if (!memory)
            return fail(memory.error());
        return SharedRgba{width, height, std::move(*memory)};
    }
    static Result<SharedRgba> copy_of(RgbaView image) {
        return make(image.width, image.height, [&](std::span<std::uint8_t> out) {
            std::copy_n(image.pixels.begin(), std::min(image.pixels.size(), out.size()), out.begin());
        });
    }
};

} // namespace glintra
