#include "overlay/toast.h"

#include "core/uuid.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "shell/text.h"

#include <glib.h>
#include <memory>

namespace glintra {

namespace {
constexpr const char* log_target = "glintra_lib::overlay";
constexpr double toast_width = 340;
constexpr double toast_height = 52;
constexpr double toast_top_margin = 48;
// A toast has one line; a message quoting some huge input is cut long before it reaches this.
constexpr std::size_t toast_max_bytes = 300;
// A toast whose page never finishes loading still appears, after this long.
constexpr std::chrono::milliseconds toast_show_at_most{3000};
// A capture waits this long at most for the window manager to take a hidden toast's frame away.
constexpr std::chrono::milliseconds toast_hide_at_most{200};

// Screen reads under way (main thread): while any runs, no toast is on the screen, those shown
// before it and those that come meanwhile (a page that finishes loading, the toast of a capture
// that ended first).
int screen_reads = 0;

bool is_toast(const std::string& label) {
    return label.starts_with("toast-");
}
} // namespace

std::string percent_encode(std::string_view text) {
    // With no reserved character allowed and no UTF-8 kept, GLib leaves exactly the unreserved bytes.
    const std::unique_ptr<char, decltype(&g_free)> escaped(
        g_uri_escape_string(std::string(text).c_str(), nullptr, FALSE), &g_free);
    return escaped.get();
}

shell::WindowAttributes toast_window_attributes(std::string_view message,
                                                const std::optional<shell::Monitor>& primary) {
    shell::WindowAttributes attributes;
    attributes.label = "toast-" + new_uuid_hex();
    attributes.url = "index.html#" + percent_encode(shell::ellipsize(message, toast_max_bytes));
    attributes.title = "Glintra";
    attributes.decorations = false;
    attributes.resizable = false;
    attributes.always_on_top = true;
    attributes.skip_taskbar = true;
    attributes.focus = false;
    // Shown once its page has loaded (see show_toast).
    attributes.visible = false;
    attributes.reuse_view = true;
    attributes.inner_size = shell::Size{toast_width, toast_height};
    // Where windows cannot be placed (Wayland): a surface of the desktop's top layer at the same place.
    attributes.layer = shell::DesktopLayer{std::nullopt, false, toast_top_margin, false};
    if (primary) {
        const double sf = primary->scale_factor;
        attributes.layer->monitor_origin = shell::Point{primary->rect.x / sf, primary->rect.y / sf};
        const auto& area = primary->rect;
        attributes.position =
            shell::Point{area.x / sf + (area.width / sf - toast_width) * 0.5, area.y / sf + toast_top_margin};
    }
    return attributes;
}

void show_toast(shell::App&, std::string_view message) {
    auto primary = shell::run_on_main([] { return shell::primary_monitor(); });
    auto attributes = toast_window_attributes(message, primary);
    auto shown = shell::run_on_main([&attributes]() -> shell::Result<void> {
        // A Wayland compositor blends windows: the pill alone shows there.
        attributes.transparent = shell::wayland_display();
        auto window = shell::create_window(attributes);
        if (!window)
            return std::unexpected(window.error());
        if (screen_reads > 0)
            (void)window->keep_off_screen(toast_hide_at_most);
        // Drawn while its page is still coming, the toast would hold the main thread for half a
        // second (see show_when_loaded); its 1900 ms start when the page has rendered anyway.
        return window->show_when_loaded(false, toast_show_at_most);
    });
    if (!shown)
        shell::log::warn(log_target, "toast failed: {}", shown.error().text);
}

ToastsHidden::ToastsHidden() {
    shell::run_on_main([] {
        if (screen_reads++ > 0)
            return;
        for (const auto& label : shell::window_labels()) {
            if (is_toast(label))
                (void)shell::Window(label).keep_off_screen(toast_hide_at_most);
        }
    });
}

ToastsHidden::~ToastsHidden() {
    shell::post_main([] {
        if (--screen_reads > 0)
            return;
        // Those whose time ran out meanwhile are gone.
        for (const auto& label : shell::window_labels()) {
            if (is_toast(label))
                (void)shell::Window(label).allow_on_screen();
        }
    });
}

} // namespace glintra
