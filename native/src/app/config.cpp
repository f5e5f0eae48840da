/*
 * Builds the shell configuration: product identity, the embedded page, its content security
 * policy, the window icon and the list of shell commands the page may call. Grants are written as
 * plugin:{set}|{command}, one for each command in each set, plus every window query under the
 * window set.
 */
#include "app/config.h"

#include "app/icons.h"

#include <fmt/format.h>
#include <string_view>

namespace glintra {

shell::EmbeddedPage embedded_page(); // generated from the built page

namespace {

// Shell commands granted to the page, by command set. Everything else of the shell is refused;
// the program's own commands are not the shell's and need no grant.
struct CommandSet {
    // set becomes the plugin name in each grant; commands are the names within it.
    std::string_view set;
    std::initializer_list<std::string_view> commands;
};

// The read-only window queries, granted under the window set alongside the five window operations
// listed in granted_commands.
constexpr std::string_view window_queries[] = {
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize",
};

std::vector<std::string> granted_commands() {
    const CommandSet sets[] = {
        {"app",
         {"version", "name", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
          "register_listener", "remove_listener"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_as_help_menu_for_nsapp",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        // The window operations the page performs on its own window.
        {"window", {"close", "destroy", "set_focus", "set_size", "start_dragging"}},
        {"dialog", {"open"}},
        {"log", {"log"}},
    };
    // For example, the event set's emit becomes plugin:event|emit. Because the set name is part of
    // each string, the same command name in two sets gives two distinct grants.
    std::vector<std::string> granted;
    for (const auto& s : sets)
        for (auto c : s.commands)
            granted.push_back(fmt::format("plugin:{}|{}", s.set, c));
    for (auto c : window_queries)
        granted.push_back(fmt::format("plugin:window|{}", c));
    return granted;
}

std::vector<shell::CspDirective> content_policy() {
    // Scripts come only from the page's own origin, and inline styles are allowed while inline
    // scripts are not. Images and fetches may also use the gln scheme or its localhost form, and
    // IPC goes through the ipc scheme or its localhost form.
    return {
        {"default-src", {"'self'", "ipc:", "http://ipc.localhost"}},
        {"img-src", {"'self'", "data:", "blob:", "gln:", "http://gln.localhost"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'"}},
        {"connect-src", {"'self'", "ipc:", "http://ipc.localhost", "gln:", "http://gln.localhost"}},
    };
}

} // namespace

shell::Config app_context() {
    shell::Config config;
    config.product_name = product_name;
    config.version = version;
    config.identifier = identifier;
    config.page = embedded_page();
    config.csp = content_policy();
    config.allowed_commands = granted_commands();
    config.window_icon_rgba = window_icon_rgba();
    // The size given with the icon's RGBA pixels is 32.
    config.window_icon_size = 32;
    return config;
}

} // namespace glintra
