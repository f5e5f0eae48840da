/*
 * Shows GTK file choosers for opening and saving. An open request comes in as a command: its JSON
 * options are decoded into OpenDialogOptions, turned into a ChooserSetup by open_setup, and shown
 * by show_chooser, which returns at once; the answer reaches the responder later as null, one
 * location or an array. save_file is called off the main thread: it posts show_chooser to the main
 * loop and blocks on a future until the user answers. Each showing dialog stays in Impl::showing
 * until its response, and stop cancels every one, so every pending callback still gets exactly one
 * answer.
 */
#include "shell/services/dialog.h"

#include "shell/app_impl.h"
#include "shell/gobject_ptr.h"
#include "shell/json_decode.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <gtk/gtk.h>
#include <system_error>

namespace shell {

namespace fs = std::filesystem;
using detail::GCharPtr;
using detail::GObjectPtr;

namespace {

// handle_command also accepts the bare name "open"; options_key names the argument holding the
// options and appears in rejection texts.
constexpr std::string_view open_command = "plugin:dialog|open";
constexpr std::string_view options_key = "options";

// Chosen locations; none when the user cancelled.
using Answer = std::optional<std::vector<std::string>>;

// Everything a file chooser is set up with.
struct ChooserSetup {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title;
    std::string accept_label;
    bool multiple = false;
    std::optional<fs::path> folder;      // shown first
    std::optional<fs::path> select_file; // an existing file to preselect (open dialogs)
    std::string current_name;            // the name field of a save dialog
    std::vector<FileFilter> filters;
};

// Expects an array of objects, each with "name" and "extensions". The first malformed entry or
// extension fails the whole list with its own error. Extensions are stored as given and only
// become glob patterns in add_filters. An empty array gives no filters.
Result<std::vector<FileFilter>> decode_filters(const Json& value) {
    if (!value.is_array())
        return fail(invalid_type(value, "a sequence"));
    std::vector<FileFilter> filters;
    for (const auto& entry : value) {
        if (!entry.is_object())
            return fail(invalid_type(entry, "struct DialogFilter"));
        FileFilter filter;
        auto name = entry.find("name");
        if (name == entry.end())
            return fail(missing_field("name"));
        auto name_text = decode_string(*name);
        if (!name_text)
            return std::unexpected(name_text.error());
        filter.name = std::move(*name_text);
        auto extensions = entry.find("extensions");
        if (extensions == entry.end())
            return fail(missing_field("extensions"));
        if (!extensions->is_array())
            return fail(invalid_type(*extensions, "a sequence"));
        for (const auto& extension : *extensions) {
            auto text = decode_string(extension);
            if (!text)
                return std::unexpected(text.error());
            filter.extensions.push_back(std::move(*text));
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// An optional member: absent and null both leave it out.
template <class F>
auto read_optional(const Json& object, const char* key, F decode)
    -> Result<std::optional<typename std::invoke_result_t<F, const Json&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Json&>::value_type;
    auto found = object.find(key);
    // A null member counts as absent, so "title": null falls back to the default title just as a
    // missing title does.
    if (found == object.end() || found->is_null())
        return std::optional<T>{};
    auto decoded = decode(*found);
    if (!decoded)
        return std::unexpected(decoded.error());
    return std::optional<T>{std::move(*decoded)};
}

// A null options value means every default. Members are decoded in order, and the first error is
// returned. For example, {"multiple": true} gives an open dialog for files with multiple set, no
// title override, no default path and no filters.
Result<OpenDialogOptions> decode_open_options(const Json& value) {
    OpenDialogOptions options;
    if (value.is_null())
        return options;
    if (!value.is_object())
        return fail(invalid_type(value, "struct OpenDialogOptions"));
    auto directory = read_optional(value, "directory", decode_bool);
    if (!directory)
        return std::unexpected(directory.error());
    auto multiple = read_optional(value, "multiple", decode_bool);
    if (!multiple)
        return std::unexpected(multiple.error());
    auto title = read_optional(value, "title", decode_string);
    if (!title)
        return std::unexpected(title.error());
    auto default_path = read_optional(value, "defaultPath", decode_string);
    if (!default_path)
        return std::unexpected(default_path.error());
    auto filters = read_optional(value, "filters", decode_filters);
    if (!filters)
        return std::unexpected(filters.error());
    options.directory = directory->value_or(false);
    options.multiple = multiple->value_or(false);
    options.title = std::move(*title);
    options.default_path = std::move(*default_path);
    options.filters = std::move(*filters).value_or(std::vector<FileFilter>{});
    return options;
}

// The chosen files: local paths where there are any, else URIs.
std::vector<std::string> chosen_locations(GtkFileChooser* chooser) {
    // gtk_file_chooser_get_files hands over one reference per GFile. Adopting each one before the
    // list itself is freed means they are all released when the vector goes.
    std::vector<GObjectPtr<GFile>> files;
    GSList* list = gtk_file_chooser_get_files(chooser);
    for (GSList* node = list; node; node = node->next)
        files.push_back(GObjectPtr<GFile>::adopt(static_cast<GFile*>(node->data)));
    g_slist_free(list);

    std::vector<std::string> locations;
    // A file with no local path, such as a remote one, is reported by its URI; one with neither is
    // left out.
    for (const auto& file : files) {
        GCharPtr path(g_file_get_path(file.get()));
        GCharPtr uri(path ? nullptr : g_file_get_uri(file.get()));
        if (path)
            locations.emplace_back(path.get());
        else if (uri)
            locations.emplace_back(uri.get());
    }
    return locations;
}

} // namespace

struct DialogService::Impl {
    // The dialogs showing, in the order they opened. Main thread.
    std::vector<GObjectPtr<GtkWidget>> showing;
    // Atomic because save_file reads it on a thread other than the main one.
    std::atomic<bool> stopped{false};

    void forget(GtkWidget* dialog) {
        // Dialogs are matched by identity; one that is not in the list leaves the list unchanged.
        std::erase_if(showing, [dialog](const auto& held) { return held.get() == dialog; });
    }
};

namespace {

// One dialog's answer, owned by its "response" connection: exactly one answer reaches done, from
// the response or, when the dialog goes away without one, from the connection's end.
struct Pending {
    std::weak_ptr<DialogService::Impl> service;
    std::function<void(Answer)> done;
    bool answered = false;

    // The response and the connection's end both call this. The flag lets only the first one
    // through. An exception from done is logged, so it never escapes into GTK's signal emission.
    void finish(Answer answer) {
        if (std::exchange(answered, true))
            return;
        try {
            done(std::move(answer));
        } catch (...) {
            log::error(detail::log_target, "dialog answer failed: {}", runtime::describe_current_exception());
        }
    }
};

// Only ACCEPT reads the choice. Cancel, closing the window or any other response gives an empty
// answer.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    Answer answer;
    if (response == GTK_RESPONSE_ACCEPT)
        answer = chosen_locations(GTK_FILE_CHOOSER(dialog));
    auto service = pending->service.lock();
    pending->finish(std::move(answer));
    // Destroying ends the connection, which frees pending: nothing may use it after this.
    auto keep = GObjectPtr<GtkWidget>::retain(GTK_WIDGET(dialog));
    if (service)
        service->forget(keep.get());
    gtk_widget_destroy(keep.get());
}

// Runs when the "response" connection is torn down as the dialog is destroyed. After on_response,
// finish does nothing; for a dialog destroyed without a response, it delivers the empty answer.
// Only then is pending freed.
void end_pending(gpointer data, GClosure*) {
    auto* pending = static_cast<Pending*>(data);
    pending->finish(std::nullopt);
    delete pending;
}

// The first filter is made the active one. Each extension becomes a case-blind pattern, so ["png"]
// matches "a.PNG".
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    bool first = true;
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
        // The chooser takes the filter's floating reference.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
        if (std::exchange(first, false))
            gtk_file_chooser_set_filter(chooser, gtk_filter);
    }
}

// Shows a chooser and returns; done gets the answer later. Main thread.
void show_chooser(const std::shared_ptr<DialogService::Impl>& service, const ChooserSetup& setup,
                  std::function<void(Answer)> done) {
    // Once stopped, no dialog is shown, but done still gets an empty answer, so a save_file
    // waiting on it is released.
    if (service->stopped) {
        done(std::nullopt);
        return;
    }
    GtkWidget* widget = gtk_file_chooser_dialog_new(setup.title.c_str(), nullptr, setup.action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, setup.accept_label.c_str(),
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    // showing holds a reference of its own next to the toplevel's, dropped by forget.
    auto dialog = GObjectPtr<GtkWidget>::retain(widget);
    auto* chooser = GTK_FILE_CHOOSER(widget);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = detail::window_icon())
        gtk_window_set_icon(GTK_WINDOW(widget), icon);

    const bool saving = setup.action == GTK_FILE_CHOOSER_ACTION_SAVE;
    // Multiple selection is never offered when saving. Overwrite confirmation applies only to
    // saving, and folder creation to saving and to folder selection.
    gtk_file_chooser_set_select_multiple(chooser, setup.multiple && !saving);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
    gtk_file_chooser_set_create_folders(chooser,
                                        saving || setup.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    add_filters(chooser, setup.filters);
    // A preselected file takes precedence over a folder; only a save dialog gets a name in its
    // name field.
    if (setup.select_file)
        gtk_file_chooser_set_filename(chooser, setup.select_file->c_str());
    else if (setup.folder)
        gtk_file_chooser_set_current_folder(chooser, setup.folder->c_str());
    if (saving && !setup.current_name.empty())
        gtk_file_chooser_set_current_name(chooser, setup.current_name.c_str());

    // The Pending is owned by this connection and freed by end_pending, never by on_response.
    g_signal_connect_data(widget, "response", G_CALLBACK(on_response), new Pending{service, std::move(done)},
                          end_pending, GConnectFlags{});
    service->showing.push_back(std::move(dialog));
    gtk_window_present(GTK_WINDOW(widget));
}

// The title and accept label depend on whether folders or files are chosen, and on multiple when
// no title is given. A default path naming an existing regular file is preselected, for file
// dialogs only. Any other path opens at its nearest existing folder: for "/tmp/x/new.txt" with
// only /tmp/x present, that is /tmp/x.
ChooserSetup open_setup(const OpenDialogOptions& options) {
    ChooserSetup setup;
    setup.multiple = options.multiple;
    setup.filters = options.filters;
    if (options.directory) {
        setup.action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        setup.title = options.title.value_or(options.multiple ? "Select Folders" : "Select Folder");
        setup.accept_label = "_Select";
    } else {
        setup.action = GTK_FILE_CHOOSER_ACTION_OPEN;
        setup.title = options.title.value_or(options.multiple ? "Open Files" : "Open File");
        setup.accept_label = "_Open";
    }
    if (options.default_path) {
        std::error_code error;
        const fs::path path = *options.default_path;
        if (!options.directory && fs::is_regular_file(path, error))
            setup.select_file = fs::absolute(path, error);
        else
            setup.folder = existing_folder_for(path);
    }
    return setup;
}

} // namespace

Result<OpenDialogOptions> parse_open_options(const std::variant<Json, Bytes>& body) {
    // An options argument that is present but unreadable and options that fail to decode are both
    // rejected with invalid_args text; a missing argument gives the defaults.
    auto found = find_argument(body, open_command, options_key);
    if (!found)
        return fail(invalid_args(options_key, open_command, found.error().text));
    if (!*found)
        return OpenDialogOptions{};
    auto options = decode_open_options(**found);
    if (!options)
        return fail(invalid_args(options_key, open_command, options.error().text));
    return options;
}

// Each ASCII letter becomes a bracket pair of both cases, and every other character is kept, so
// "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Makes the path absolute and normal, then walks up its parents until one is a directory. Reaching
// the root without finding one gives none. For "docs/new/a.txt" under /home/u with only
// /home/u/docs present, the result is /home/u/docs. A failed check counts as not a directory.
std::optional<fs::path> existing_folder_for(const fs::path& path) {
    if (path.empty())
        return std::nullopt;
    std::error_code error;
    fs::path candidate = fs::absolute(path, error).lexically_normal();
    if (error)
        return std::nullopt;
    // "a/b/" normalises with an empty last name; its folder is "a/b".
    if (!candidate.has_filename() && candidate.has_relative_path())
        candidate = candidate.parent_path();
    for (;;) {
        if (fs::is_directory(candidate, error))
            return candidate;
        if (!candidate.has_relative_path())
            return std::nullopt;
        candidate = candidate.parent_path();
    }
}

DialogService::DialogService() : impl_(std::make_shared<Impl>()) {}

DialogService::~DialogService() = default;

Result<void> DialogService::start(App&) {
    // Clearing the flag lets the service show dialogs again after a stop.
    impl_->stopped = false;
    return {};
}

bool DialogService::handle_command(App&, const CommandRequest& request,
                                   std::shared_ptr<Responder> responder) {
    // Any other command is left to other handlers; bad options still count as handled and are
    // rejected.
    if (request.name != open_command && request.name != "open")
        return false;
    auto options = parse_open_options(request.body);
    if (!options) {
        responder->reject(options.error().text);
        return true;
    }
    // The responder is shared into the callback, so it lives until the chooser answers.
    open(*options, [responder](Json answer) { responder->resolve(std::move(answer)); });
    return true;
}

void DialogService::stop(App&) {
    // Set before the dialogs are closed, so a chooser queued after this answers empty at once.
    impl_->stopped = true;
    close_all();
}

Result<std::optional<std::string>> DialogService::save_file(const SaveDialogOptions& options) {
    // Waiting here would block the very loop that has to show the dialog and deliver its answer.
    if (is_main_thread())
        return fail("a save dialog cannot be waited for on the main thread");
    if (impl_->stopped)
        return fail("the application is closing");

    ChooserSetup setup;
    setup.action = GTK_FILE_CHOOSER_ACTION_SAVE;
    setup.title = options.title.value_or("Save File");
    setup.accept_label = "_Save";
    setup.folder = existing_folder_for(options.starting_folder);
    setup.current_name = options.default_name;
    setup.filters = options.filters;

    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // The promise is shared because the std::function that show_chooser takes must be copyable,
    // and a promise is not.
    post_main([service = impl_, setup = std::move(setup), promise] {
        show_chooser(service, setup, [promise](Answer answer) { promise->set_value(std::move(answer)); });
    });
    Answer answer;
    try {
        // A future_error means the promise was dropped without a value ever being set.
        answer = future.get();
    } catch (const std::future_error&) {
        // The loop dropped the call without running it.
        return fail("the save dialog could not be shown");
    }
    // Cancelling is not an error: it gives an empty optional. Otherwise the first chosen location
    // is returned.
    if (!answer || answer->empty())
        return std::optional<std::string>{};
    return std::optional<std::string>{answer->front()};
}

void DialogService::open(const OpenDialogOptions& options, std::function<void(Json)> done) {
    const bool multiple = options.multiple;
    // The answer is null on cancel or an empty choice, an array when multiple is set, and
    // otherwise a single string.
    show_chooser(impl_, open_setup(options), [multiple, done = std::move(done)](Answer answer) {
        if (!answer || answer->empty())
            return done(nullptr);
        if (multiple)
            return done(Json(*answer));
        done(Json(answer->front()));
    });
}

std::size_t DialogService::open_dialogs() const {
    return impl_->showing.size();
}

// Each dialog is answered with Cancel, so on_response delivers an empty answer to its caller and
// destroys it.
void DialogService::close_all() {
    // A copy: every response takes its dialog out of the list.
    const auto dialogs = impl_->showing;
    for (const auto& dialog : dialogs)
        gtk_dialog_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_CANCEL);
}

} // namespace shell
