/*
 * Puts a PNG image or UTF-8 text on the system clipboard, either through data control when
 * detail::data_control_available reports it, or through GTK. Every clipboard call runs on the main
 * thread via run_on_main, and on_main turns a failure to get there into the Other message. Through
 * GTK, an Offer is handed to the toolkit, which serves it from serve_offer on each request and
 * frees it in drop_offer. Contents set through GTK mark the Clipboard so that its destructor asks
 * GTK to store them before the program ends.
 */
#include "shell/services/clipboard.h"

#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/main_thread.h"
#include "shell/services/data_control_internal.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <climits>
#include <exception>
#include <memory>

namespace shell {

namespace {

// What the selection serves to other programs until another owner takes it. GTK frees it through
// the clear callback, also when this program replaces its own content.
struct Offer {
    // kind picks which member serve_offer sends; the other member stays empty.
    enum class Kind { Png, Text } kind;
    std::vector<std::uint8_t> png;
    std::string text;
};

// Called by GTK for each paste request. PNG bytes go out as image/png in 8-bit units, and text
// goes through GTK's text setter for whichever text target was asked for.
void serve_offer(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* offer = static_cast<const Offer*>(data);
    if (offer->kind == Offer::Kind::Png)
        gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/png"), 8, offer->png.data(),
                               static_cast<gint>(offer->png.size()));
    else
        gtk_selection_data_set_text(selection, offer->text.data(), static_cast<gint>(offer->text.size()));
}

// The clear callback: GTK calls it once it no longer serves this offer, so the offer is freed
// exactly once.
void drop_offer(GtkClipboard*, gpointer data) {
    delete static_cast<Offer*>(data);
}

// Owns the array from gtk_target_table_new_from_list and frees it when the table leaves scope.
// Copying is deleted so the array cannot be freed twice.
struct TargetTable {
    GtkTargetEntry* entries = nullptr;
    gint count = 0;
    TargetTable() = default;
    TargetTable(const TargetTable&) = delete;
    TargetTable& operator=(const TargetTable&) = delete;
    ~TargetTable() { gtk_target_table_free(entries, count); }
};

// nullptr when there is no default display, which the callers report as NotSupported.
GtkClipboard* system_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// Takes the selection with the offer under the targets. Main thread.
Result<void> publish(std::unique_ptr<Offer> offer, const GtkTargetEntry* targets, guint count) {
    GtkClipboard* clipboard = system_clipboard();
    if (!clipboard)
        return fail(clipboard_failure_text(ClipboardFailure::NotSupported));
    // On success GTK owns the offer and frees it with drop_offer; on failure it never calls back.
    if (!gtk_clipboard_set_with_data(clipboard, targets, count, serve_offer, drop_offer, offer.get()))
        return fail(clipboard_failure_text(ClipboardFailure::Occupied));
    // Ownership is released only after success. On failure the unique_ptr still deletes the offer
    // when publish returns.
    offer.release();
    // Declares these targets storable, which gtk_clipboard_store in the destructor relies on to
    // hand the contents over.
    gtk_clipboard_set_can_store(clipboard, targets, static_cast<gint>(count));
    return {};
}

// Runs fn on the main thread; a failure to get there becomes the facility's Other text.
template <class F> Result<void> on_main(F fn) {
    try {
        return run_on_main(std::move(fn));
    } catch (const std::exception& e) {
        return fail(clipboard_failure_text(ClipboardFailure::Other, e.what()));
    }
}

} // namespace

// detail is only used for Other; every other case returns its fixed text.
std::string clipboard_failure_text(ClipboardFailure failure, std::string_view detail) {
    switch (failure) {
    case ClipboardFailure::ContentNotAvailable:
        return "The clipboard contents were not available in the requested format or the clipboard is empty.";
    case ClipboardFailure::NotSupported:
        return "The selected clipboard is not supported with the current system configuration.";
    case ClipboardFailure::Occupied:
        return "The native clipboard is not accessible due to being held by another party.";
    case ClipboardFailure::ConversionFailure:
        return "The image or the text that was about the be transferred to/from the clipboard could not be "
               "converted to the appropriate format.";
    case ClipboardFailure::Other:
        break;
    }
    return "Unknown error while interacting with the clipboard: " + std::string(detail);
}

// Only checks on the main thread that a clipboard can be reached. The returned Clipboard holds no
// GTK handle.
Result<Clipboard> Clipboard::open() {
    auto opened = on_main([]() -> Result<void> {
        if (!system_clipboard())
            return fail(clipboard_failure_text(ClipboardFailure::NotSupported));
        return {};
    });
    if (!opened)
        return std::unexpected(opened.error());
    return Clipboard();
}

// True only for a Wayland display without data control. A failure to reach the main thread reports
// false.
bool Clipboard::needs_input() {
    try {
        return run_on_main([] {
            GdkDisplay* display = gdk_display_get_default();
            return display && GDK_IS_WAYLAND_DISPLAY(display) && !detail::data_control_available();
        });
    } catch (const std::exception&) {
        return false;
    }
}

// The source is marked as moved and its store flag cleared, so only one of the two objects stores
// on destruction.
Clipboard::Clipboard(Clipboard&& other) noexcept : store_on_release_(other.store_on_release_) {
    other.moved_ = true;
    other.store_on_release_ = false;
}

// Stores only when this object set contents through GTK. A failure is logged because a destructor
// cannot return it.
Clipboard::~Clipboard() {
    if (moved_ || !store_on_release_)
        return;
    try {
        run_on_main([] {
            if (GtkClipboard* clipboard = system_clipboard())
                gtk_clipboard_store(clipboard);
        });
    } catch (const std::exception& e) {
        log::warn(detail::log_target, "clipboard hand-over failed: {}", e.what());
    }
}

Result<void> Clipboard::set_image_png(std::vector<std::uint8_t> png, std::uint32_t width,
                                      std::uint32_t height) {
    // Lengths go to GTK as gint, hence the INT_MAX bound. Zero dimensions or an empty buffer are
    // rejected as a conversion failure.
    if (width == 0 || height == 0 || png.empty() || png.size() > INT_MAX)
        return fail(clipboard_failure_text(ClipboardFailure::ConversionFailure));
    auto offer = std::make_unique<Offer>(Offer{Offer::Kind::Png, std::move(png), {}});
    bool through_data_control = false;
    auto set = on_main([&offer, &through_data_control]() -> Result<void> {
        // The assignment inside the condition records which path ran, which the code after the
        // lambda needs.
        if ((through_data_control = detail::data_control_available()))
            return detail::data_control_set_selection({"image/png"}, std::move(offer->png));
        // Static, so the table outlives every call that passes it to GTK.
        static const GtkTargetEntry targets[] = {{const_cast<gchar*>("image/png"), 0, 0}};
        return publish(std::move(offer), targets, 1);
    });
    // The program serves what it set through data control until its end: there is nothing to hand over.
    if (set && !through_data_control)
        store_on_release_ = true;
    return set;
}

Result<void> Clipboard::set_text(std::string text) {
    // GTK text must be valid UTF-8, so invalid bytes fail here before anything is offered.
    if (text.size() > INT_MAX || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return fail(clipboard_failure_text(ClipboardFailure::ConversionFailure));
    auto offer = std::make_unique<Offer>(Offer{Offer::Kind::Text, {}, std::move(text)});
    bool through_data_control = false;
    auto set = on_main([&offer, &through_data_control]() -> Result<void> {
        if ((through_data_control = detail::data_control_available())) {
            const std::string& text = offer->text;
            return detail::data_control_set_selection(
                {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"},
                std::vector<std::uint8_t>(text.begin(), text.end()));
        }
        // The text targets of this display (UTF8_STRING, text/plain;charset=utf-8, STRING, …).
        std::unique_ptr<GtkTargetList, decltype(&gtk_target_list_unref)> list(gtk_target_list_new(nullptr, 0),
                                                                              gtk_target_list_unref);
        // Fills the list with this display's text targets, each with info 0. serve_offer ignores
        // info anyway.
        gtk_target_list_add_text_targets(list.get(), 0);
        TargetTable table;
        table.entries = gtk_target_table_new_from_list(list.get(), &table.count);
        return publish(std::move(offer), table.entries, static_cast<guint>(table.count));
    });
    if (set && !through_data_control)
        store_on_release_ = true;
    return set;
}

} // namespace shell
