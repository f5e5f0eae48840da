/*
 * Reads, writes and updates the capture history file. Reading streams parser events into
 * HistoryReader, which accepts only a top-level array of entries, each either an object holding
 * the five known fields exactly once (other members ignored) or an array of those five values in
 * order, and stops at the first mismatch. read_history_file tags the outcome Missing, Valid or
 * Unreadable; write_history serializes first, moves an Unreadable file aside, then replaces the
 * file atomically. add_history_item runs that read, insert and write under HistoryLock and the
 * data folder's lock.
 */
#include "history/history.h"

#include "core/uuid.h"
#include "history/local_time.h"
#include "shell/fs.h"
#include "shell/log.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <utility>

namespace glintra {

namespace fs = std::filesystem;

namespace {

// --- Reading ---------------------------------------------------------------------------------

// Builds the list straight from parser events, which lets it see what a parsed JSON value hides:
// a key given twice in one entry.
class HistoryReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Moves the list out; meant for one call after a successful parse.
    std::vector<HistoryItem> take() { return std::move(items_); }

    // Null, booleans, negative integers and floats carry an empty Value: accepted as the value of
    // an ignored member, a failure for any of the five fields.
    bool null() override { return scalar(Value{}); }
    bool boolean(bool) override { return scalar(Value{}); }
    bool number_integer(number_integer_t) override { return scalar(Value{}); } // only negatives land here
    bool number_unsigned(number_unsigned_t value) override { return scalar(Value{.number = value}); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Value{}); }
    bool string(string_t& value) override { return scalar(Value{.text = &value}); }
    // Returning false from any handler makes sax_parse stop and return false.
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Level::EntryObject); }
    bool start_array(std::size_t) override { return open(Level::EntryArray); }

    bool key(string_t& name) override {
        if (skip_depth_ > 0)
            return true;
        // pending_ names the field the next value fills, or -1 for a member to ignore.
        pending_ = field_index(name);
        if (pending_ < 0)
            return true;
        // seen_ is set only in assign, so a repeated key is refused as soon as its second name
        // arrives.
        if (seen_[pending_])
            return false; // a duplicate field
        return true;
    }

    bool end_object() override {
        // Closing a container inside an ignored member only unwinds the skip.
        if (skip_depth_ > 0)
            return --skip_depth_, true;
        // Reached only for an entry, because the top level must be an array.
        for (bool seen : seen_)
            if (!seen)
                return false; // a missing field
        return finish_entry();
    }

    bool end_array() override {
        if (skip_depth_ > 0)
            return --skip_depth_, true;
        // After the list closes, level_ is Done, where open and scalar refuse anything more.
        if (level_ == Level::List) {
            level_ = Level::Done;
            return true;
        }
        // An entry in array form must hold exactly five values; fewer fail here, a sixth fails in
        // scalar.
        return next_index_ == field_count && finish_entry();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    static constexpr int field_count = 5;
    enum class Level { Top, List, EntryObject, EntryArray, Done };
    struct Value {
        std::optional<std::uint64_t> number; // a non-negative integer
        const std::string* text = nullptr;
    };

    // The index is the field's position in an array entry and selects its target in assign.
    static int field_index(const std::string& name) {
        static constexpr std::array<std::string_view, field_count> names{"id", "path", "width", "height",
                                                                         "createdAt"};
        for (int i = 0; i < field_count; ++i)
            if (names[i] == name)
                return i;
        return -1;
    }

    // A container starts: the list itself, an entry, or part of a member we ignore.
    bool open(Level entry_kind) {
        if (skip_depth_ > 0)
            return ++skip_depth_, true;
        switch (level_) {
        case Level::Top:
            // The document must be an array; an object here fails, and a top-level scalar fails in
            // scalar.
            if (entry_kind != Level::EntryArray)
                return false;
            level_ = Level::List;
            return true;
        case Level::List:
            level_ = entry_kind;
            current_ = HistoryItem{};
            // Reset for each entry so no field or flag carries over from the previous one.
            seen_ = {};
            pending_ = -1;
            next_index_ = 0;
            return true;
        case Level::EntryObject:
            // A container is allowed only as the value of an unknown member, which is then skipped
            // whole; skip_depth_ counts its nesting.
            if (pending_ >= 0)
                return false; // a known field holding a container
            skip_depth_ = 1;
            return true;
        case Level::EntryArray:
        // Array entries may not nest containers, and nothing may follow the list.
        case Level::Done:
            return false;
        }
        return false;
    }

    bool scalar(const Value& value) {
        if (skip_depth_ > 0)
            return true;
        switch (level_) {
        case Level::EntryObject:
            if (pending_ < 0)
                return true; // the value of an ignored member
            // pending_ is cleared as the value is used, so the next key sets it afresh.
            return assign(std::exchange(pending_, -1), value);
        case Level::EntryArray:
            if (next_index_ >= field_count)
                return false;
            return assign(next_index_++, value);
        default:
            return false; // a scalar where the list or an entry belongs
        }
    }

    bool assign(int field, const Value& value) {
        // Marked before the type check; a wrong type ends the whole parse anyway.
        seen_[field] = true;
        switch (field) {
        case 0:
        case 1:
        case 4: {
            if (!value.text)
                return false;
            std::string& target = field == 0 ? current_.id : field == 1 ? current_.path : current_.createdAt;
            target = *value.text;
            return true;
        }
        default: {
            // width and height must be non-negative integers that fit 32 bits: 4294967295 passes,
            // 4294967296 fails.
            if (!value.number || *value.number > std::numeric_limits<std::uint32_t>::max())
                return false;
            (field == 2 ? current_.width : current_.height) = static_cast<std::uint32_t>(*value.number);
            return true;
        }
        }
    }

    bool finish_entry() {
        // current_ is left moved-from; open resets it when the next entry starts.
        items_.push_back(std::move(current_));
        level_ = Level::List;
        return true;
    }

    Level level_ = Level::Top;
    int skip_depth_ = 0;
    int pending_ = -1;
    int next_index_ = 0;
    std::array<bool, field_count> seen_{};
    HistoryItem current_;
    std::vector<HistoryItem> items_;
};

} // namespace

std::optional<std::vector<HistoryItem>> parse_history(std::string_view text) {
    // A byte-order mark is no JSON white space.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    HistoryReader reader;
    try {
        if (!nlohmann::json::sax_parse(text, &reader))
            return std::nullopt;
    } catch (const std::exception&) {
        // An exception from the parser also reads as an invalid history instead of leaving this
        // function.
        return std::nullopt;
    }
    return reader.take();
}

HistoryFile read_history_file(const fs::path& file) {
    using FileState = HistoryFileState;
    // A folder, a FIFO or a device in the file's place is unreadable, and is not waited for.
    auto text = shell::read_regular_file(file);
    // An empty outer optional means the read failed; an empty inner one means there is no file.
    if (!text)
        return {{}, FileState::Unreadable};
    if (!*text)
        return {{}, FileState::Missing};
    auto items = parse_history(**text);
    if (!items)
        return {{}, FileState::Unreadable};
    return {std::move(*items), FileState::Valid};
}

namespace {

// --- Writing ---------------------------------------------------------------------------------

// Moves an unreadable history out of the way under a name nobody uses yet, and says where.
Result<void> move_aside(const fs::path& file) {
    // shell::move_aside picks the new name and returns it for the log line.
    auto moved = shell::move_aside(file);
    if (!moved)
        return fail(std::move(moved.error()));
    shell::log::warn("glintra_lib", "{} could not be read; kept it as {} and began a new history",
                     shell::path_text(file), shell::path_text(*moved));
    return {};
}

} // namespace

std::vector<HistoryItem> load_history(const fs::path& file) {
    // The state is dropped, so a missing and an unreadable file both give an empty list.
    return read_history_file(file).items;
}

std::string serialize_history(const std::vector<HistoryItem>& items) {
    // ordered_json keeps the keys in insertion order, the file's field order, instead of sorting
    // them.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const HistoryItem& item : items) {
        list.push_back({
            {"id", item.id},
            {"path", item.path},
            {"width", item.width},
            {"height", item.height},
            {"createdAt", item.createdAt},
        });
    }
    // Texts made by this program are valid UTF-8; anything else is repaired rather than refused.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> write_history(const fs::path& file, const std::vector<HistoryItem>& items) {
    // Only the state matters here, but telling a valid file from an invalid one means parsing it.
    return write_history(file, read_history_file(file).state, items);
}

Result<void> write_history(const fs::path& file, HistoryFileState before,
                           const std::vector<HistoryItem>& items) {
    std::string text;
    try {
        // Serializing first means a throwing dump leaves the old file unmoved and unchanged.
        text = serialize_history(items);
    } catch (const std::exception& e) {
        return fail(OtherError{e.what()});
    }
    // Only an Unreadable file is moved aside; Missing and Valid ones are simply replaced.
    if (before == HistoryFileState::Unreadable) {
        if (auto moved = move_aside(file); !moved)
            return moved;
    }
    if (auto written = shell::write_file_atomic(file, text); !written)
        return fail(io_error(std::move(written.error())));
    return {};
}

HistoryItem make_history_item(const fs::path& saved, std::uint32_t width, std::uint32_t height) {
    // A relative path would name another file, or none, once the program runs from another folder.
    std::error_code unknown;
    // The error_code form does not throw; if it fails, the path is stored as given.
    fs::path full = fs::absolute(saved, unknown);
    return HistoryItem{
        .id = new_uuid(),
        .path = shell::path_text(unknown ? saved : full),
        .width = width,
        .height = height,
        .createdAt = format_created_at(local_now()),
    };
}

Result<fs::path> history_file_path(const fs::path& data_dir) {
    if (auto made = shell::create_dir_all(data_dir); !made)
        return fail(io_error(std::move(made.error())));
    return data_dir / history_file_name;
}

Result<fs::path> history_images_dir(const fs::path& data_dir) {
    fs::path dir = data_dir / history_images_folder_name;
    if (auto made = shell::create_dir_all(dir); !made)
        return fail(io_error(std::move(made.error())));
    return dir;
}

Result<HistoryItem> add_history_item(HistoryLock& lock, const fs::path& data_dir, const fs::path& saved,
                                     std::uint32_t width, std::uint32_t height) {
    // Made before locking: entries are ordered by when they got the lock, not by their time.
    HistoryItem item = make_history_item(saved, width, height);

    // A failed guard means the mutex is poisoned; the file is not touched.
    auto guard = lock.lock();
    if (!guard)
        return fail(std::string(history_poisoned_text));
    // data_dir is created before the folder lock is acquired on it.
    auto file = history_file_path(data_dir);
    if (!file)
        return std::unexpected(std::move(file.error()));
    // Held until return, so both the read and the write below fall under the folder lock.
    const auto shared = shell::FolderLock::acquire(data_dir);

    HistoryFile loaded = read_history_file(*file);
    // Newest first: the new entry goes to the front and the resize drops the oldest, so 500 loaded
    // entries become 501 and the last is cut.
    loaded.items.insert(loaded.items.begin(), item);
    if (loaded.items.size() > history_capacity)
        loaded.items.resize(history_capacity);
    // Passing the state read above avoids parsing the file again and still moves an unreadable one
    // aside.
    if (auto written = write_history(*file, loaded.state, loaded.items); !written)
        return std::unexpected(std::move(written.error()));
    return item;
}

Result<HistoryItem> find_history_item(const fs::path& data_dir, std::string_view id) {
    auto file = history_file_path(data_dir);
    if (!file)
        return std::unexpected(std::move(file.error()));
    // An unreadable file gives no entries, so the lookup then ends in "not found".
    for (HistoryItem& item : load_history(*file))
        if (item.id == id)
            return std::move(item);
    return fail(std::string(history_item_not_found_text));
}

} // namespace glintra
