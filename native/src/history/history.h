#pragma once
// The capture history: "history.json" in the application data folder, newest entry first, at most
// 500 entries, and the folder "history" beside it for auto-saved copies.
//
// Every function that reads, changes and writes the file back holds HistoryLock for the whole
// sequence, and within it the data folder's lock (shell::FolderLock), which other programs sharing
// the folder take too. The file is replaced atomically, so a reader without the lock sees the old list or the
// new one. A file that cannot be read or parsed reads as an empty list; before it is first
// rewritten it is moved aside as "history.json.bad-<local time>", so no entry is lost without a copy.
//
// Each operation comes in two forms: one taking the application handle (what the program calls) and
// one taking the application data folder and the lock directly.
#include "core/error.h"
#include "shell/mutex.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {
class App;
}

namespace glintra {

// One saved image. Members in the order of the file.
struct HistoryItem {
    std::string id;   // UUID v4, lower-case, hyphenated
    std::string path; // the saved file's full path as text
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string createdAt; // local time, see format_created_at

    bool operator==(const HistoryItem&) const = default;
};

// Guards the history file; it owns no data. Poisoned when a holder left by an exception.
class HistoryLock : public shell::Mutex<std::monostate> {};

inline constexpr std::size_t history_capacity = 500;
inline constexpr std::string_view history_file_name = "history.json";
inline constexpr std::string_view history_images_folder_name = "history";
inline constexpr std::string_view history_poisoned_text = "History lock poisoned";
inline constexpr std::string_view history_item_not_found_text = "History item not found";

// --- Reading and writing the file. Any thread; the caller holds HistoryLock for a read-modify-write.

// The list in file order; a missing, unreadable or invalid file gives an empty list. Never fails.
std::vector<HistoryItem> load_history(const std::filesystem::path& file);

// The list with what the file held: nothing, a valid history, or something that cannot be read
// (the list is then empty and the file is moved aside before it is written over).
enum class HistoryFileState { Missing, Valid, Unreadable };
struct HistoryFile {
    std::vector<HistoryItem> items;
    HistoryFileState state = HistoryFileState::Missing;
};
HistoryFile read_history_file(const std::filesystem::path& file);

// The list a history file's text holds, or none when the text is not a valid history.
std::optional<std::vector<HistoryItem>> parse_history(std::string_view text);

// The file's text: pretty-printed with two spaces, no newline after "]"; "[]" for no entries.
std::string serialize_history(const std::vector<HistoryItem>& items);

// Replaces the whole file atomically. An existing file that is not a readable history is moved
// aside first. Fails with the Io error of the step that failed; the old file is then unchanged.
Result<void> write_history(const std::filesystem::path& file, const std::vector<HistoryItem>& items);
// The same for a file already read: `before` is the state read_history_file gave.
Result<void> write_history(const std::filesystem::path& file, HistoryFileState before,
                           const std::vector<HistoryItem>& items);

// A new entry for a saved file: fresh UUID v4, the text of the path made absolute against the
// working folder, the current local time.
HistoryItem make_history_item(const std::filesystem::path& saved, std::uint32_t width, std::uint32_t height);

// --- Forms over an explicit application data folder. Any thread.

// data_dir/history.json after creating data_dir with its parents (the file itself is not created).
Result<std::filesystem::path> history_file_path(const std::filesystem::path& data_dir);
// data_dir/history, created with its parents.
Result<std::filesystem::path> history_images_dir(const std::filesystem::path& data_dir);
// Records a saved image at the front of the history (cut to 500 entries) and returns the entry.
// Fails with "History lock poisoned" without touching the file, or with the path's or the write's
// error (the entry is then not recorded).
Result<HistoryItem> add_history_item(HistoryLock& lock, const std::filesystem::path& data_dir,
                                     const std::filesystem::path& saved, std::uint32_t width,
                                     std::uint32_t height);
// The first entry whose id equals `id` byte for byte, read without the lock; else "History item not found".
Result<HistoryItem> find_history_item(const std::filesystem::path& data_dir, std::string_view id);

// --- Forms over the application handle. Any thread.

Result<std::filesystem::path> history_file_path(const shell::App& app);
Result<std::filesystem::path> history_images_dir(const shell::App& app);
// The HistoryLock registered at start-up; stops the program when it was never registered.
HistoryLock& history_lock(const shell::App& app);
Result<HistoryItem> add_history_item(const shell::App& app, const std::filesystem::path& saved,
                                     std::uint32_t width, std::uint32_t height);
Result<HistoryItem> find_history_item(const shell::App& app, std::string_view id);

} // namespace glintra
