#include "shell/services/store.h"

#include "shell/fs.h"
#include "shell/log.h"
#include "shell/services/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace shell {

namespace fs = std::filesystem;

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the reader needs only the rest.
std::string without_exception_id(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        if (auto end = what.find("] "); end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    return std::string(what);
}

} // namespace

// ---- Store

Store::Store(fs::path path, Json content, std::chrono::milliseconds autosave, ChangeListener on_change,
             std::optional<std::string> load_error)
    : path_(std::move(path)), autosave_(autosave), on_change_(std::move(on_change)),
      load_error_(std::move(load_error)), content_(content.is_object() ? std::move(content) : Json::object()),
      keep_aside_(load_error_.has_value()) {}

// Only sets the flag and leaves changed_ alone, so save returns without writing until a later set.
void Store::keep_file_aside() {
    std::lock_guard lock(mutex_);
    keep_aside_ = true;
}

// The timer thread exits without saving once stopping_ is set, so a deadline still pending means
// an unwritten change that the destructor writes itself, after the join.
Store::~Store() {
    bool pending = false;
    {
        std::lock_guard lock(timer_mutex_);
        stopping_ = true;
        pending = due_.has_value();
    }
    timer_wake_.notify_all();
    if (timer_.joinable())
        timer_.join();
    if (pending) {
        if (auto saved = save(); !saved)
            log::warn("store", "{}", saved.error().text);
    }
}

// The copy is taken under the lock, so a later set cannot alter what the caller holds.
std::optional<Json> Store::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = content_.find(key);
    if (found == content_.end())
        return std::nullopt;
    return *found;
}

// The listener's value is copied under the lock but called after both locks are released, so a
// listener may call get or set without deadlocking. Once stopping_ is set, the change stays in
// memory, is not scheduled and the listener is not told.
void Store::set(const std::string& key, Json value) {
    std::optional<Json> told;
    {
        std::lock_guard lock(mutex_);
        auto& slot = content_[key];
        slot = std::move(value);
        changed_ = true;
        changed_keys_.insert(key);
        if (on_change_)
            told = slot;
    }
    {
        std::lock_guard lock(timer_mutex_);
        if (stopping_)
            return;
        due_ = std::chrono::steady_clock::now() + autosave_;
        if (!timer_.joinable())
            timer_ = std::thread([this] { run_autosave(); });
    }
    timer_wake_.notify_all();
    if (told)
        on_change_(path_, key, *told);
}

// With a 500 ms delay and sets at 0 and 300 ms, the first wait for 500 wakes because due_ changed,
// and the loop then waits for 800, where it saves once.
void Store::run_autosave() {
    std::unique_lock lock(timer_mutex_);
    for (;;) {
        timer_wake_.wait(lock, [&] { return stopping_ || due_.has_value(); });
        if (stopping_)
            return;
        // A change made while waiting moves the deadline on; wait again for the new one.
        if (std::chrono::steady_clock::now() < *due_) {
            auto due = *due_;
            timer_wake_.wait_until(lock, due, [&] { return stopping_ || !due_ || *due_ != due; });
            continue;
        }
        // save takes timer_mutex_ to reset due_, so holding it here would deadlock; unlocking also
        // lets set run during the write.
        lock.unlock();
        auto saved = save();
        if (!saved)
            log::warn("store", "auto-save failed: {}", saved.error().text);
        lock.lock();
    }
}

Result<void> Store::save() {
    std::lock_guard saving(save_mutex_);
    {
        // This write covers every change made so far; a change made from here on schedules its own.
        std::lock_guard lock(timer_mutex_);
        due_.reset();
    }
    // A bare file name such as "store.json" is written in the current folder.
    const fs::path dir = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
    if (auto made = create_dir_all(dir); !made)
        return made;
    // Held until return, so the read, merge and write form one step against other programs using
    // the folder.
    const auto shared = FolderLock::acquire(dir);
    std::string text;
    bool move_first = false;
    {
        std::lock_guard lock(mutex_);
        // Written as it is, the content would only put a copy of nothing over the kept file.
        if (keep_aside_ && !changed_)
            return {};
        move_first = keep_aside_;
    }
    // When the file {"a":1,"b":2} is on disk and this store set b to 3, the write holds a from the
    // file and 3 for b. An unreadable file merges nothing and is moved aside.
    if (!move_first) {
        auto on_disk = load(path_);
        // Unreadable now: another program left something this store cannot read; it is kept.
        move_first = !on_disk;
        std::lock_guard lock(mutex_);
        if (on_disk) {
            for (auto& [key, value] : on_disk->items())
                if (!changed_keys_.contains(key))
                    content_[key] = value;
        }
    }
    {
        std::lock_guard lock(mutex_);
        text = render(content_);
    }
    // A failed move is tolerated only when the file is gone. keep_aside_ stays set otherwise, so
    // the next save tries again.
    if (move_first) {
        auto moved = move_aside(path_);
        if (!moved && ::access(path_.c_str(), F_OK) == 0)
            return std::unexpected(moved.error());
        if (moved)
            log::warn("store", "kept {} as {} before writing it anew", path_.string(), moved->string());
        std::lock_guard lock(mutex_);
        keep_aside_ = false;
    }
    return write_file_atomic(path_, text);
}

// Indented by two spaces, and non-ASCII is left as UTF-8 because ensure_ascii is false.
std::string Store::render(const Json& object) {
    // UTF-8 as it is, not \u escapes; an invalid byte in a text becomes U+FFFD instead of failing the write.
    return object.dump(2, ' ', false, Json::error_handler_t::replace);
}

// An empty optional text means the file is missing, which gives an empty object rather than an
// error.
Result<Json> Store::load(const fs::path& path) {
    auto text = read_regular_file(path);
    if (!text)
        return std::unexpected(text.error());
    if (!*text)
        return Json::object();
    Json content;
    try {
        content = Json::parse(**text);
    } catch (const Json::parse_error& e) {
        return fail(fmt::format("{} is not valid JSON: {}", path.string(), without_exception_id(e.what())));
    }
    // A file holding [1,2] fails with "… does not hold a JSON object but array".
    if (!content.is_object())
        return fail(fmt::format("{} does not hold a JSON object but {}", path.string(), content.type_name()));
    return content;
}

// ---- StoreService

Result<void> StoreService::start(App& app) {
    // A folder given earlier by set_base_dir is kept. Stores opened before start, after
    // set_base_dir, keep an empty listener.
    std::lock_guard lock(mutex_);
    if (base_.empty())
        base_ = paths::app_data_dir(app.config().identifier);
    App* running = &app;
    on_change_ = [running](const fs::path& path, const std::string& key, const Json& value) {
        running->emit("store://change", Json{{"path", path.string()}, {"key", key}, {"value", value}});
    };
    return {};
}

void StoreService::stop(App&) {
    if (auto saved = save_all(); !saved)
        log::error("store", "{}", saved.error().text);
}

void StoreService::set_base_dir(fs::path dir) {
    std::lock_guard lock(mutex_);
    base_ = std::move(dir);
}

// "a/../b.json" and "b.json" normalise to one Store, and a later call's autosave delay is ignored.
// A load failure still opens a store: it starts empty with load_error set, which makes the
// constructor set keep_aside_.
Result<std::shared_ptr<Store>> StoreService::open(const fs::path& relative,
                                                  std::chrono::milliseconds autosave) {
    std::lock_guard lock(mutex_);
    if (base_.empty())
        return fail("the store service has not been started");
    const fs::path path = (base_ / relative).lexically_normal();
    if (auto open = stores_.find(path); open != stores_.end())
        return open->second;
    auto content = Store::load(path);
    std::optional<std::string> load_error;
    if (!content)
        load_error = content.error().text;
    auto store = std::make_shared<Store>(path, content ? std::move(*content) : Json::object(), autosave,
                                         on_change_, std::move(load_error));
    stores_.emplace(path, store);
    return store;
}

// Pointers are copied under the lock and saved outside it, so file I/O never blocks open. Only the
// first failure is kept.
Result<void> StoreService::save_all() {
    std::vector<std::shared_ptr<Store>> stores;
    {
        std::lock_guard lock(mutex_);
        for (auto& [path, store] : stores_)
            stores.push_back(store);
    }
    Result<void> first;
    for (auto& store : stores) {
        if (auto saved = store->save(); !saved && first)
            first = std::unexpected(saved.error());
    }
    return first;
}

} // namespace shell
