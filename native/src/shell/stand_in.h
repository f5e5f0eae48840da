#pragma once
// A picture a window shows in place of its page until the page is shown (Window::show_stand_in),
// so that the window can be on the screen before its page has drawn anything.
#include "shell/error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

typedef struct _cairo cairo_t;

namespace shell {

class StandIn {
  public:
    // `rgba` holds width × height opaque pixels, rows top to bottom without padding; they fill the
    // window, with `tint` (red, green, blue, alpha, each 0..1) laid over them. The pixels are
    // converted here, once. Any thread.
    static Result<StandIn> make(std::span<const std::uint8_t> rgba, int width, int height,
                                std::array<double, 4> tint);

    // Paints the picture over a width × height area of `cr`. Main thread.
    void paint(cairo_t* cr, double width, double height) const;

    // Gives back the memory kept for the next stand-ins. Any thread.
    static void release_idle();

  private:
    struct Picture;
    explicit StandIn(std::shared_ptr<const Picture> picture) : picture_(std::move(picture)) {}
    std::shared_ptr<const Picture> picture_;
};

} // namespace shell
