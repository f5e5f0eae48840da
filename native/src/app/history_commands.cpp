#include "app/history_commands.h"

#include <nlohmann/json.hpp>
#include <system_error>

namespace glintra {

namespace {

// Present means the file system can describe the path (following links).
bool file_present(const std::string& path) {
    std::error_code error;
    (void)std::filesystem::status(path, error);
    return !error;
}

} // namespace

std::string history_json(const std::vector<HistoryItem>& items) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        list.push_back({{"id", item.id},
                        {"path", item.path},
                        {"width", item.width},
                        {"height", item.height},
                        {"createdAt", item.createdAt}});
    }
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<HistoryItem>> list_history(HistoryLock& lock, const std::filesystem::path& data_dir) {
    auto guard = lock.lock();
    if (!guard) return fail(std::string(history_poisoned_text));
    auto file = history_file_path(data_dir);
    if (!file) return fail(file.error());
    std::vector<HistoryItem> kept;
    for (auto& item : load_history(*file)) {
        if (file_present(item.path)) kept.push_back(std::move(item));
    }
    if (auto written = write_history(*file, kept); !written) return fail(written.error());
    return kept;
}

Result<void> delete_history_item(HistoryLock& lock, const std::filesystem::path& data_dir, std::string_view id) {
    std::optional<HistoryItem> removed;
    {
        auto guard = lock.lock();
        if (!guard) return fail(std::string(history_poisoned_text));
        auto file = history_file_path(data_dir);
        if (!file) return fail(file.error());
        auto items = load_history(*file);
        auto match = std::find_if(items.begin(), items.end(), [&](const HistoryItem& i) { return i.id == id; });
        if (match != items.end()) {
            removed = std::move(*match);
            items.erase(match);
        }
        if (auto written = write_history(*file, items); !written) return fail(written.error());
    }
    if (removed && file_present(removed->path)) {
        std::error_code error;
        std::filesystem::remove(removed->path, error);
        if (error) return fail(error);
    }
    return {};
}

Result<void> reveal_in_folder(const std::filesystem::path& data_dir, std::string_view id, const Opener& open) {
    auto item = find_history_item(data_dir, id);
    if (!item) return fail(item.error());
    const std::filesystem::path path(item->path);
    const auto folder = path.has_parent_path() ? path.parent_path() : path;
    return open(folder.string());
}

Result<void> open_history_item(const std::filesystem::path& data_dir, std::string_view id, const Opener& open) {
    auto item = find_history_item(data_dir, id);
    if (!item) return fail(item.error());
    return open(item->path);
}

} // namespace glintra
