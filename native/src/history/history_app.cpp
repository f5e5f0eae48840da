// The history's forms over the application handle. Kept apart from history.cpp so that code which
// only needs the folder forms (the unit tests among them) does not pull in the application.
#include "history/history.h"

#include "shell/app.h"
#include "shell/log.h"
#include "shell/services/paths.h"

#include <exception>

namespace glintra {

namespace fs = std::filesystem;

namespace {

Result<fs::path> app_data_dir(const shell::App& app) {
    fs::path dir = shell::paths::app_data_dir(app.config().identifier);
    if (dir.empty() || !dir.is_absolute())
        return fail(shell::Error{"could not determine the application data directory"});
    return dir;
}

} // namespace

Result<fs::path> history_file_path(const shell::App& app) {
    auto dir = app_data_dir(app);
    if (!dir)
        return dir;
    return history_file_path(*dir);
}

Result<fs::path> history_images_dir(const shell::App& app) {
    auto dir = app_data_dir(app);
    if (!dir)
        return dir;
    return history_images_dir(*dir);
}

HistoryLock& history_lock(const shell::App& app) {
    auto lock = app.state<HistoryLock>();
    if (!lock) {
        // Registered at start-up before anything can save; reaching this is a bug, not bad input.
        shell::log::error("glintra_lib", "HistoryLock was never registered");
        std::terminate();
    }
    return *lock;
}

Result<HistoryItem> add_history_item(const shell::App& app, const fs::path& saved, std::uint32_t width,
                                     std::uint32_t height) {
    auto dir = app_data_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return add_history_item(history_lock(app), *dir, saved, width, height);
}

Result<HistoryItem> find_history_item(const shell::App& app, std::string_view id) {
    auto dir = app_data_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return find_history_item(*dir, id);
}

} // namespace glintra
