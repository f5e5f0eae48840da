#pragma once
// File dialogs: a save dialog that native code on a worker thread waits for, and the page's open
// dialog ("plugin:dialog|open", a file or folder picker that answers later without blocking the
// event loop). The dialogs themselves live on the main thread.
#include "shell/app.h"
#include "shell/error.h"
#include "shell/ipc.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

struct FileFilter {
    std::string name;                    // "PNG image"
    std::vector<std::string> extensions; // without dots: "png", "jpg"
};

struct SaveDialogOptions {
    std::optional<std::string> title; // none: the dialog's own title
    std::string starting_folder;      // need not exist: the dialog opens at its nearest existing ancestor
    std::string default_name;         // proposed in the name field
    std::vector<FileFilter> filters;  // in this order; the first is selected
};

// What the page asks of its open dialog, read from the command's {options: {…}}.
struct OpenDialogOptions {
    bool directory = false; // a folder picker instead of a file picker
    bool multiple = false;  // the answer is a list of paths
    std::optional<std::string> title;
    std::optional<std::string> default_path; // a folder to start in, or a file to preselect
    std::vector<FileFilter> filters;
};

// Reads the arguments of "plugin:dialog|open". Missing options or members take their defaults;
// a member of the wrong type fails with the decoder's text. Any thread.
Result<OpenDialogOptions> parse_open_options(const std::variant<Json, Bytes>& body);

// The glob that lists the files of one extension in any letter case: "png" → "*.[pP][nN][gG]".
std::string extension_pattern(std::string_view extension);

// The folder a dialog asked to start at path opens in: path when it is a folder, else its nearest
// ancestor that is one. Relative paths count from the working folder. None for an empty path or
// when no ancestor exists. Any thread.
std::optional<std::filesystem::path> existing_folder_for(const std::filesystem::path& path);

class DialogService final : public Service {
  public:
    DialogService();
    ~DialogService() override;

    std::string name() const override { return "dialog"; }
    Result<void> start(App& app) override;
    // "open": answers the chosen path as a JSON string, a list of them when `multiple`, or null
    // when the user cancels.
    bool handle_command(App& app, const CommandRequest& request,
                        std::shared_ptr<Responder> responder) override;
    // Closes every open dialog as if cancelled, so nobody waits for a loop that has stopped.
    void stop(App& app) override;

    // Shows a save dialog on the main thread and waits for the choice: the chosen file as a local
    // path (as a URI when it is no local file), or none when the user cancels. Any thread but the
    // main thread (whose loop must be running to show the dialog): called there it fails at once.
    Result<std::optional<std::string>> save_file(const SaveDialogOptions& options);

    // The open dialog of the page command, without the request around it: shows it and returns at
    // once; done gets the answer (a string, a list, or null) on the main thread. Main thread.
    void open(const OpenDialogOptions& options, std::function<void(Json)> done);

    // The number of dialogs showing. Main thread.
    std::size_t open_dialogs() const;
    // Answers every open dialog as cancelled and closes it. Main thread.
    void close_all();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

} // namespace shell
