#pragma once
// The application's folders, derived from its identifier, and the few file-system operations the
// services share (folders with parents, whole-file atomic writes). Every function here is safe from
// any thread.
#include "shell/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace shell::paths {

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier> (the account's home when HOME is unset).
std::filesystem::path app_data_dir(const std::string& identifier);
// app_data_dir/logs
std::filesystem::path app_log_dir(const std::string& identifier);
// $HOME, else the home directory of the user's account.
std::filesystem::path home_dir();

// The system's description of an error number, as "File exists (os error 17)".
std::string os_error_text(int error_number);

// Creates a folder and its missing parents (mode 0777 before the umask). A non-folder standing in
// the way fails with the system's text.
Result<void> create_dir_all(const std::filesystem::path& dir);

// Replaces a file's content as one step: a temporary file in the same folder, flushed to disk,
// then renamed over the target, so that a reader sees the old content or the new, never a part.
// Creates the folder when missing.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Renames a file (or whatever stands at the path) to "<path>.bad-<local time>", or
// "<path>.bad-<local time>-<n>" when that name is taken, and gives the new path. Never replaces an
// entry. For content that cannot be read but must not be lost to the next write.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

} // namespace shell::paths
