// The picture a window shows before its page: the tint laid over the pixels, and the pixels landing
// one to one on the device at any window scale, whether drawn here or painted by the X server from
// the capture's memory.
#include <gtest/gtest.h> // before X's headers, whose None it uses as a name

#include "shell/stand_in.h"

#include "capture/x11_connection.h"
#include "capture/x11_shm.h"

#include <array>
#include <cairo-xlib.h>
#include <cairo.h>
#include <cstdint>
#include <cstring>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <memory>
#include <vector>

namespace {

// Every pixel of an RGB24 image surface as 0xRRGGBB; takes the surface.
std::vector<std::uint32_t> pixels_of(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface),
              height = cairo_image_surface_get_height(surface);
    std::vector<std::uint32_t> out;
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x)
            out.push_back(row[x] & 0xffffff);
    }
    cairo_surface_destroy(surface);
    return out;
}

// Paints `stand_in` over a logical width × height area of a surface whose device scale is `scale`,
// and reads back every device pixel as 0xRRGGBB.
std::vector<std::uint32_t> painted(const shell::StandIn& stand_in, int width, int height, int scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width * scale, height * scale);
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    stand_in.paint(cr, width, height);
    cairo_destroy(cr);
    return pixels_of(surface);
}

shell::Result<shell::StandIn> drawn(const std::vector<std::uint8_t>& rgba, int width, int height,
                                    std::array<double, 4> tint) {
    auto stand_in = shell::StandIn::blank(width, height);
    if (!stand_in)
        return stand_in;
    if (auto done = stand_in->draw(rgba, tint); !done)
        return std::unexpected(done.error());
    return stand_in;
}

// Four pixels of distinct colours, 2 × 2, RGBA.
const std::vector<std::uint8_t> quad = {
    255, 0, 0,   255, 0,   255, 0,  255, //
    0,   0, 255, 255, 200, 100, 40, 255,
};

struct TintCase {
    const char* name;
    std::array<double, 4> tint;
    std::vector<std::uint32_t> expected;
};
const TintCase tint_cases[] = {
    {"no tint", {0, 0, 0, 0}, {0xff0000, 0x00ff00, 0x0000ff, 0xc86428}},
    // 255 × 0.65 = 165.75 → 166; 200 → 130, 100 → 65, 40 → 26.
    {"the overlay's dim", {0, 0, 0, 0.35}, {0xa60000, 0x00a600, 0x0000a6, 0x82411a}},
    {"opaque white", {1, 1, 1, 1}, {0xffffff, 0xffffff, 0xffffff, 0xffffff}},
};

TEST(StandIn, LaysTheTintOverThePixels) {
    for (const auto& c : tint_cases) {
        auto stand_in = drawn(quad, 2, 2, c.tint);
        ASSERT_TRUE(stand_in) << c.name;
        EXPECT_EQ(painted(*stand_in, 2, 2, 1), c.expected) << c.name;
    }
}

TEST(StandIn, FillsTheWindowOnePixelToOneDevicePixelAtScaleTwo) {
    // A 2 × 2 picture of a monitor at scale 2 fills a window of 1 × 1 logical pixels.
    auto stand_in = drawn(quad, 2, 2, {0, 0, 0, 0});
    ASSERT_TRUE(stand_in);
    EXPECT_EQ(painted(*stand_in, 1, 1, 2),
              (std::vector<std::uint32_t>{0xff0000, 0x00ff00, 0x0000ff, 0xc86428}));
}

TEST(StandIn, RefusesPixelsThatDoNotMatchTheSize) {
    for (auto [width, height] : {std::pair{3, 2}, std::pair{2, 1}, std::pair{0, 0}, std::pair{-2, -2}})
        EXPECT_FALSE(drawn(quad, width, height, {0, 0, 0, 0})) << width << "x" << height;
}

TEST(StandIn, DrawsInTheMemoryOfAGoneStandInOfItsSizeUntilThatIsReleased) {
    shell::StandIn::release_idle(); // what earlier tests left
    int allocated = 0;
    const shell::StandIn::Allocate allocate = [&](int width, int height) {
        ++allocated;
        return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    };
    const auto drawn_in = [&](int width, int height, std::array<double, 4> tint) {
        auto stand_in = shell::StandIn::blank(width, height, allocate);
        EXPECT_TRUE(stand_in);
        std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 255);
        EXPECT_TRUE(stand_in->draw(rgba, tint));
        return painted(*stand_in, width, height, 1);
    };
    EXPECT_EQ(drawn_in(2, 2, {0, 0, 0, 0}), std::vector<std::uint32_t>(4, 0xffffff));
    EXPECT_EQ(allocated, 1);
    // The gone stand-in's memory, drawn anew.
    EXPECT_EQ(drawn_in(2, 2, {0, 0, 0, 1}), std::vector<std::uint32_t>(4, 0x000000));
    EXPECT_EQ(allocated, 1);
    drawn_in(3, 1, {0, 0, 0, 0});
    EXPECT_EQ(allocated, 2);
    shell::StandIn::release_idle();
    drawn_in(2, 2, {0, 0, 0, 0});
    EXPECT_EQ(allocated, 3);
    shell::StandIn::release_idle();
}

TEST(StandIn, TakesTheHeapWhenTheMemoryGivenIsNotAPictureOfItsSize) {
    const shell::StandIn::Allocate cases[] = {
        [](int, int) { return static_cast<cairo_surface_t*>(nullptr); },
        [](int width, int height) { return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height); },
        [](int width, int) { return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, 1); },
    };
    for (const auto& allocate : cases) {
        shell::StandIn::release_idle(); // or it would draw in the one before
        auto stand_in = shell::StandIn::blank(2, 2, allocate);
        ASSERT_TRUE(stand_in);
        ASSERT_TRUE(stand_in->draw(quad, {0, 0, 0, 0}));
        EXPECT_EQ(painted(*stand_in, 2, 2, 1),
                  (std::vector<std::uint32_t>{0xff0000, 0x00ff00, 0x0000ff, 0xc86428}));
    }
    shell::StandIn::release_idle();
}

// The X server paints the stand-in from a pixmap of the capture's memory file: nothing is drawn here.
class SharedStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default()))
            GTEST_SKIP() << "no X display";
        auto connection = glintra::x11::Connection::open("");
        ASSERT_TRUE(connection) << glintra::app_error_text(connection.error());
        if (!(*connection)->has_shm_fd() || !(*connection)->has_rgba_shm_pixmaps())
            GTEST_SKIP() << "the X server has no pixmaps of shared memory";
        connection_ = *connection;
        pool_ = std::make_unique<shell::SharedMemoryPool>(
            2, [c = connection_](int fd) -> shell::Result<std::unique_ptr<shell::SharedMemoryBinding>> {
                auto segment = glintra::x11::FileSegment::attach(c, fd);
                if (!segment)
                    return shell::fail(glintra::app_error_text(segment.error()));
                return std::move(*segment);
            });
    }

    // `rgba` in a memory file the server maps, with its pixmap of width × height pixels, as a capture
    // leaves it.
    std::shared_ptr<const shell::SharedMemory> captured(const std::vector<std::uint8_t>& rgba, int width,
                                                        int height) {
        auto draft = pool_->take(rgba.size());
        EXPECT_TRUE(draft) << draft.error().text;
        std::memcpy(draft->bytes().data(), rgba.data(), rgba.size());
        auto& segment = static_cast<glintra::x11::FileSegment&>(*draft->binding());
        auto made = segment.make_pixmap(std::uint32_t(width), std::uint32_t(height));
        EXPECT_TRUE(made) << glintra::app_error_text(made.error());
        return std::move(*draft).publish();
    }

    // Paints `stand_in` into a pixmap of the toolkit's display, as a window's paint does, and reads
    // back every device pixel.
    static std::vector<std::uint32_t> painted_by_server(const shell::StandIn& stand_in, int width, int height,
                                                        int scale) {
        Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        const int screen = DefaultScreen(display);
        const Pixmap target =
            XCreatePixmap(display, RootWindow(display, screen), unsigned(width * scale),
                          unsigned(height * scale), unsigned(DefaultDepth(display, screen)));
        cairo_surface_t* surface = cairo_xlib_surface_create(display, target, DefaultVisual(display, screen),
                                                             width * scale, height * scale);
        cairo_surface_set_device_scale(surface, scale, scale);
        cairo_t* cr = cairo_create(surface);
        stand_in.paint(cr, width, height);
        cairo_destroy(cr);
        cairo_surface_set_device_scale(surface, 1, 1);
        cairo_surface_t* image =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, width * scale, height * scale);
        cr = cairo_create(image);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        XFreePixmap(display, target);
        return pixels_of(image);
    }

    std::shared_ptr<glintra::x11::Connection> connection_;
    std::unique_ptr<shell::SharedMemoryPool> pool_;
};

TEST_F(SharedStandIn, LaysTheTintOverThePixelsAtAnyScale) {
    for (const auto& c : tint_cases) {
        auto stand_in = shell::StandIn::shared(captured(quad, 2, 2), 2, 2, c.tint);
        ASSERT_TRUE(stand_in) << c.name << ": " << stand_in.error().text;
        EXPECT_EQ(painted_by_server(*stand_in, 2, 2, 1), c.expected) << c.name;
    }
    // A 2 × 2 picture of a monitor at scale 2 fills a window of 1 × 1 logical pixels.
    auto stand_in = shell::StandIn::shared(captured(quad, 2, 2), 2, 2, {0, 0, 0, 0});
    ASSERT_TRUE(stand_in) << stand_in.error().text;
    EXPECT_EQ(painted_by_server(*stand_in, 1, 1, 2),
              (std::vector<std::uint32_t>{0xff0000, 0x00ff00, 0x0000ff, 0xc86428}));
}

TEST_F(SharedStandIn, HoldsTheMemoryUntilItIsGone) {
    auto memory = captured(quad, 2, 2);
    std::weak_ptr<const shell::SharedMemory> watched = memory;
    {
        auto stand_in = shell::StandIn::shared(std::move(memory), 2, 2, {0, 0, 0, 0.35});
        ASSERT_TRUE(stand_in) << stand_in.error().text;
        EXPECT_FALSE(watched.expired()) << "the next capture could write over the picture on the screen";
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(pool_->idle_count(), 1u);
}

TEST_F(SharedStandIn, RefusesMemoryTheServerHasNoPictureOf) {
    auto unbound = shell::SharedMemory::copy_of(quad);
    ASSERT_TRUE(unbound);
    EXPECT_FALSE(shell::StandIn::shared(*unbound, 2, 2, {0, 0, 0, 0})) << "memory the server does not map";
    EXPECT_FALSE(shell::StandIn::shared(captured(quad, 2, 2), 1, 4, {0, 0, 0, 0})) << "another size";
    EXPECT_FALSE(shell::StandIn::shared(nullptr, 2, 2, {0, 0, 0, 0})) << "no memory";
}

} // namespace
