#pragma once
// The tray icon with its menu (a status-notifier indicator). Main thread only.
#include "shell/error.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace shell {

class App;

struct MenuItem {
    enum class Kind { Item, Submenu, Separator };
    Kind kind = Kind::Item;
    std::string id; // what the handler receives; empty for submenus and separators
    std::string text;
    std::vector<MenuItem> children; // a submenu's items

    static MenuItem item(std::string id, std::string text) {
        return {Kind::Item, std::move(id), std::move(text), {}};
    }
    static MenuItem submenu(std::string text, std::vector<MenuItem> children) {
        return {Kind::Submenu, {}, std::move(text), std::move(children)};
    }
    static MenuItem separator() { return {Kind::Separator, {}, {}, {}}; }
};

struct TrayAttributes {
    std::string id;
    std::string tooltip;
    // The picture of a tray that shows it as it is (an XEmbed tray); decoded when the tray is built.
    std::span<const std::uint8_t> icon_png;
    // A symbolic SVG icon, which a status-notifier panel draws in its own text colour; the panel is
    // given icon_png instead when this is empty.
    std::span<const std::uint8_t> symbolic_icon_svg;
    bool icon_as_template = false; // presentation hints some desktops read; the indicator does not
    bool menu_on_left_click = false;
    std::vector<MenuItem> menu;
    std::function<void(App&, const std::string& id)> on_menu_event; // main thread
};

// Builds the tray icon; the application keeps it until the process ends. Item clicks reach
// attributes.on_menu_event on the main thread with the item's id. Fails, showing nothing, when the icon is
// not a PNG image that decodes, when a tray with the same id exists, or off the main thread.
Result<void> build_tray(App& app, const TrayAttributes& attributes);

} // namespace shell
