#pragma once
// The history window's commands: listing (which also drops entries whose files are gone),
// deleting, revealing an item's folder and opening an item.
#include "core/error.h"
#include "history/history.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace glintra {

// Starts the desktop's opener with one path and does not wait for it.
using Opener = std::function<Result<void>(const std::string& path)>;

// The present items in file order, written back to the file. Holds the lock throughout.
Result<std::vector<HistoryItem>> list_history(HistoryLock& lock, const std::filesystem::path& data_dir);
// Removes the first item with the id and then its image file. An unknown id is no error.
Result<void> delete_history_item(HistoryLock& lock, const std::filesystem::path& data_dir,
                                 std::string_view id);
// Opens the folder that holds the item's file.
Result<void> reveal_in_folder(const std::filesystem::path& data_dir, std::string_view id, const Opener& open);
// Opens the item's file with the desktop's default application.
Result<void> open_history_item(const std::filesystem::path& data_dir, std::string_view id,
                               const Opener& open);

// The compact JSON array of items, members in the file's order.
std::string history_json(const std::vector<HistoryItem>& items);

} // namespace glintra
