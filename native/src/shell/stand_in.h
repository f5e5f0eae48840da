#pragma once
// A picture a window shows in place of its page until the page is shown (Window::show_stand_in),
// so that the window can be on the screen before its page has drawn anything.
#include "shell/error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace shell {

class StandIn {
  public:
    // Gives a new RGB24 image surface of width × height pixels (the caller's reference), or null.
    // Main thread.
    using Allocate = std::function<cairo_surface_t*(int width, int height)>;

    // A stand-in of width × height pixels, not drawn yet. The memory of a stand-in gone before is
    // used again when it had this size (writing memory in use costs far less than touching fresh
    // pages: tens of milliseconds a screen); otherwise `allocate` gives it, or else the heap.
    // Window::blank_stand_in allocates what its window paints from as it is. Main thread.
    static Result<StandIn> blank(int width, int height, const Allocate& allocate = {});

    // Draws the picture: `rgba` holds width × height opaque pixels, rows top to bottom without
    // padding; they fill the window, with `tint` (red, green, blue, alpha, each 0..1) laid over them.
    // The pixels are converted here, once. Any thread, before the stand-in is shown.
    Result<void> draw(std::span<const std::uint8_t> rgba, std::array<double, 4> tint);

    // A stand-in that paints `picture`, a surface of width × height pixels the display server
    // holds (this takes the caller's reference), with `tint` laid over it as it is painted; `keep`
    // is held as long as the stand-in, for whatever keeps the picture's pixels. Already drawn.
    // Window::x11_pixmap_stand_in makes one. Main thread.
    static StandIn over(cairo_surface_t* picture, int width, int height, std::array<double, 4> tint,
                        std::shared_ptr<const void> keep);

    // Paints the picture over a width × height area of `cr`. Main thread.
    void paint(cairo_t* cr, double width, double height) const;

    // Gives back the memory kept for the next stand-ins; says how many bytes. Main thread.
    static std::size_t release_idle();

  private:
    struct Picture;
    explicit StandIn(std::shared_ptr<Picture> picture) : picture_(std::move(picture)) {}
    std::shared_ptr<Picture> picture_;
};

} // namespace shell
