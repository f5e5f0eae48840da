#pragma once
// File names and saving: the file-name pattern, the quiet save into the save folder that never
// replaces an earlier file, and the "Save as" flow through the save dialog.
#include "core/error.h"
#include "core/rgba.h"
#include "core/settings.h"
#include "history/history.h"
#include "history/local_time.h"
#include "output/file_names.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace glintra {

// Writes the image as a new file in settings.save_folder (created with its parents) named after
// settings.file_name_pattern and settings.format: "stem.png", else "stem (2).png", "stem (3).png", …
// up to save_name_attempts names, each cut to fit the file system's name length (candidate_name).
// The image is written under a temporary name in the folder (shell::TemporaryFile) and then moved to
// the first name no entry has, without ever replacing one: two saves that pick the same name at the
// same moment write two files, and a save cut short leaves only its temporary file. Returns the
// file's full path. A folder with a control character in its name, or that is not a folder, fails
// with a text that says so. Blocking thread only.
inline constexpr unsigned long save_name_attempts = 10000;
Result<std::filesystem::path> save_to_folder(RgbaView image, const Settings& settings);

// The last name component of a path as text (invalid UTF-8 replaced by U+FFFD); empty for a root
// or a path ending in "..".
std::string saved_file_name(const std::filesystem::path& path);
// "Saved shot.png": the toast after a save.
std::string saved_toast_text(const std::filesystem::path& path);
// When an image was saved or copied and only its history entry failed: logs the failure at WARN
// and gives the toast, "{done}, but not added to the history: {error}". The image is not lost, so
// the action succeeds.
std::string not_in_history(std::string_view done, const AppError& error);

// --- The "Save as" flow ---------------------------------------------------------------------------

// What the save dialog is asked. It has no title of its own: the dialog's default is used.
struct SaveDialogRequest {
    struct Filter {
        std::string name;                    // "PNG image"
        std::vector<std::string> extensions; // without dots
    };
    std::string starting_folder; // not created when missing
    std::string default_name;
    std::vector<Filter> filters;

    bool operator==(const SaveDialogRequest&) const = default;
};

// Starting folder save_folder exactly as set, the expanded default name with the format's
// extension, and the filters "PNG image" (png) and "JPEG image" (jpg, jpeg).
SaveDialogRequest save_dialog_request(const Settings& settings, const LocalDateTime& moment);

// The dialog's answer (a path, or a file URL) as a local path; "URL is not a valid path" for any
// other URL.
Result<std::filesystem::path> dialog_answer_path(std::string_view answer);

// Appends "." + format when the chosen name has no extension: no "." after its first character.
// "shot." keeps its (empty) extension; "." and ".." are left alone.
std::filesystem::path with_default_extension(std::filesystem::path chosen, std::string_view format);

// The outside steps of the flow, replaceable so the flow can run without the desktop.
struct SaveAsSteps {
    // Shows the dialog and waits: the chosen location, or none when cancelled.
    std::function<Result<std::optional<std::string>>(const SaveDialogRequest&)> ask;
    std::function<Result<void>(RgbaView, const std::filesystem::path&, std::uint8_t)> write;
    std::function<Result<HistoryItem>(const std::filesystem::path&, std::uint32_t, std::uint32_t)> record;
    std::function<void(std::string_view)> toast;
};

// Asks for a location, writes the image there (replacing a file; PNG or JPEG after the final
// name's extension), records it in the history and shows "Saved {name}". Returns the path, or none
// when the user cancelled (nothing written, no toast). A written file whose history entry fails is
// still a save: the toast says what failed (not_in_history).
Result<std::optional<std::filesystem::path>> save_with_dialog(RgbaView image, const Settings& settings,
                                                              const SaveAsSteps& steps);

} // namespace glintra
