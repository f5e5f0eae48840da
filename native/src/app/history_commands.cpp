#include "app/history_commands.h"

#include "output/codec.h"
#include "shell/fs.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace glintra {

namespace {

// Present means the file system can describe the path (following links).
bool file_present(const std::string& path) {
    std::error_code error;
    (void)std::filesystem::status(path, error);
    return !error;
}

Result<void> kept_file(const std::string& path, std::string_view why) {
    return fail(fmt::format("Removed from the history, but the file was kept: {} {}", path, why));
}

// What a history entry may make the program delete: a regular file, not a link, that holds a PNG or
// JPEG by its first bytes. An entry can be edited by hand to name anything, and a name proves nothing
// (a copy of a system file called "shot.png").
Result<void> check_deletable_image(const std::string& path) {
    const auto refused = [&](std::string_view why) { return kept_file(path, why); };
    shell::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0) {
        if (errno == ELOOP)
            return refused("is a link");
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return refused("is a folder");
        return fail(IoError::last());
    }
    if (::fstat(fd.get(), &info) != 0)
        return fail(IoError::last());
    if (S_ISDIR(info.st_mode))
        return refused("is a folder");
    if (!S_ISREG(info.st_mode))
        return refused("is not a regular file");
    std::array<std::uint8_t, 8> head{};
    ssize_t got;
    while ((got = ::read(fd.get(), head.data(), head.size())) < 0 && errno == EINTR) {
    }
    if (got <= 0 || !format_of_content(std::span(head.data(), static_cast<std::size_t>(got))))
        return refused("is not a PNG or JPEG image");
    return {};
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
    if (!guard)
        return fail(std::string(history_poisoned_text));
    auto file = history_file_path(data_dir);
    if (!file)
        return fail(file.error());
    const auto shared = shell::FolderLock::acquire(data_dir);
    HistoryFile loaded = read_history_file(*file);
    const std::size_t before = loaded.items.size();
    std::vector<HistoryItem> kept;
    for (auto& item : loaded.items) {
        // A relative path says nothing about where its file is (it depends on the folder the
        // program was started from): such an entry is kept, not judged gone.
        if (!item.path.starts_with('/') || file_present(item.path))
            kept.push_back(std::move(item));
    }
    // Only a change is written: a listing must work on a data folder that cannot be written.
    if (kept.size() != before || loaded.state == HistoryFileState::Unreadable) {
        if (auto written = write_history(*file, loaded.state, kept); !written)
            return fail(written.error());
    }
    return kept;
}

Result<void> delete_history_item(HistoryLock& lock, const std::filesystem::path& data_dir,
                                 std::string_view id) {
    std::optional<HistoryItem> removed;
    {
        auto guard = lock.lock();
        if (!guard)
            return fail(std::string(history_poisoned_text));
        auto file = history_file_path(data_dir);
        if (!file)
            return fail(file.error());
        const auto shared = shell::FolderLock::acquire(data_dir);
        HistoryFile loaded = read_history_file(*file);
        auto& items = loaded.items;
        auto match =
            std::find_if(items.begin(), items.end(), [&](const HistoryItem& i) { return i.id == id; });
        if (match != items.end()) {
            removed = std::move(*match);
            items.erase(match);
        }
        if (removed || loaded.state == HistoryFileState::Unreadable) {
            if (auto written = write_history(*file, loaded.state, items); !written)
                return fail(written.error());
        }
    }
    // A relative path names a file in whatever folder the program was started from: not the
    // file the entry was made for, or only by chance.
    if (removed && !removed->path.starts_with('/'))
        return kept_file(removed->path, "is not a full path");
    if (removed && file_present(removed->path)) {
        if (auto deletable = check_deletable_image(removed->path); !deletable)
            return deletable;
        if (::unlink(removed->path.c_str()) != 0)
            return fail(IoError::last());
    }
    return {};
}

Result<void> reveal_in_folder(const std::filesystem::path& data_dir, std::string_view id,
                              const Opener& open) {
    auto item = find_history_item(data_dir, id);
    if (!item)
        return fail(item.error());
    const std::filesystem::path path(item->path);
    const auto folder = path.has_parent_path() ? path.parent_path() : path;
    return open(folder.string());
}

Result<void> open_history_item(const std::filesystem::path& data_dir, std::string_view id,
                               const Opener& open) {
    auto item = find_history_item(data_dir, id);
    if (!item)
        return fail(item.error());
    return open(item->path);
}

} // namespace glintra
