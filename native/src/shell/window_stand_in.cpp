// Stand-ins made for a window's own way of painting: a blank one in memory the window paints from,
// and on X11 one the server draws from a pixmap through the Render extension.
#include "shell/window_entry.h"

#include <X11/extensions/Xrender.h>
#include <cairo-xlib-xrender.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>

namespace shell {

namespace {

// The Render format of a depth-32 X pixmap whose pixels are bytes red, green, blue and alpha in
// memory; null when the server has none.
XRenderPictFormat* rgba_bytes_format(Display* display) {
    int event_base = 0;
    int error_base = 0;
    if (!XRenderQueryExtension(display, &event_base, &error_base))
        return nullptr;
    // The server reads a pixel's four bytes in its own byte order.
    const bool lsb_first = ImageByteOrder(display) == LSBFirst;
    XRenderPictFormat wanted{};
    wanted.type = PictTypeDirect;
    wanted.depth = 32;
    wanted.direct.red = static_cast<short>(lsb_first ? 0 : 24);
    wanted.direct.green = static_cast<short>(lsb_first ? 8 : 16);
    wanted.direct.blue = static_cast<short>(lsb_first ? 16 : 8);
    wanted.direct.redMask = wanted.direct.greenMask = wanted.direct.blueMask = 0xff;
    constexpr unsigned long fields = PictFormatType | PictFormatDepth | PictFormatRed | PictFormatRedMask |
                                     PictFormatGreen | PictFormatGreenMask | PictFormatBlue |
                                     PictFormatBlueMask;
    return XRenderFindFormat(display, fields, &wanted, 0);
}

} // namespace

Result<StandIn> Window::blank_stand_in(int width, int height) {
    auto found = detail::lookup(label_);
    if (!found)
        return std::unexpected(found.error());
    GtkWidget* window = (*found)->window.get();
    gtk_widget_realize(window);
    GdkWindow* painted = gtk_widget_get_window(window);
    return StandIn::blank(width, height, [painted](int w, int h) {
        return gdk_window_create_similar_image_surface(painted, CAIRO_FORMAT_RGB24, w, h, 1);
    });
}

Result<StandIn> Window::x11_pixmap_stand_in(std::uint32_t pixmap, int width, int height,
                                            std::array<double, 4> tint, std::shared_ptr<const void> keep) {
    auto found = detail::lookup(label_);
    if (!found)
        return std::unexpected(found.error());
    GtkWidget* window = (*found)->window.get();
    GdkDisplay* display = gtk_widget_get_display(window);
    if (!GDK_IS_X11_DISPLAY(display))
        return fail("an X pixmap needs an X display");
    if (pixmap == 0 || width <= 0 || height <= 0)
        return fail(fmt::format("no stand-in shows pixmap {:#x} of {} × {} pixels", pixmap, width, height));
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    XRenderPictFormat* format = rgba_bytes_format(xdisplay);
    if (!format)
        return fail("the X server draws no pixmap of RGBA bytes");
    cairo_surface_t* picture = cairo_xlib_surface_create_with_xrender_format(
        xdisplay, pixmap, GDK_SCREEN_XSCREEN(gtk_widget_get_screen(window)), format, width, height);
    if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(picture);
        return fail(fmt::format("cannot draw from pixmap {:#x}", pixmap));
    }
    return StandIn::over(picture, width, height, tint, std::move(keep));
}

} // namespace shell
