#pragma once
// Key-value stores: JSON objects kept in files under the application data folder, written
// pretty-printed (two spaces, "{}" when empty, no final newline), a short while after each change
// and when the application exits. Keys the program does not know are kept.
//
// A file that cannot be read as a JSON object opens as an empty store that remembers why. Such a
// file, or one whose content its user could not make sense of, is never written over as it is: the
// store leaves it alone until something is changed, and then moves it aside
// ("<name>.bad-<local time>") before it writes the new content.
#include "shell/app.h"
#include "shell/ipc.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace shell {

// One store. Every member is safe from any thread.
class Store {
  public:
    // Told of every change, on the thread that made it, after the change.
    using ChangeListener =
        std::function<void(const std::filesystem::path& path, const std::string& key, const Json& value)>;

    std::optional<Json> get(const std::string& key) const; // a copy
    // Changes the content and (re)schedules the auto-save: the file is written once the store has
    // been left unchanged for the auto-save delay.
    void set(const std::string& key, Json value);
    // Writes the file now (temporary file, then rename). Other programs may share the folder: under
    // its lock (FolderLock) the file is read again, and keys this store has not set take the file's
    // values, so that a key another program wrote meanwhile is not written back over.
    Result<void> save();
    const std::filesystem::path& path() const { return path_; }

    // Why the file's content could not be read when the store was opened; the store then began
    // empty. None for a readable or missing file.
    const std::optional<std::string>& load_error() const { return load_error_; }
    // Keeps the file as it is now: no write replaces it until the content is changed, and the first
    // write after a change moves it aside first. For a value its user cannot read.
    void keep_file_aside();

    // The file's text for a content.
    static std::string render(const Json& object);
    // Reads a store file: a missing file is an empty object; anything but a JSON object is an error.
    static Result<Json> load(const std::filesystem::path& path);

    Store(std::filesystem::path path, Json content, std::chrono::milliseconds autosave,
          ChangeListener on_change = {}, std::optional<std::string> load_error = {});
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store(); // a change still waiting for its auto-save is written first

  private:
    void run_autosave();

    std::filesystem::path path_;
    std::chrono::milliseconds autosave_;
    ChangeListener on_change_;

    std::optional<std::string> load_error_;

    mutable std::mutex mutex_; // guards content_, changed_ and keep_aside_
    Json content_;
    std::set<std::string> changed_keys_; // set since the store was opened; theirs win over the file's
    bool changed_ = false;               // set since the store was opened
    bool keep_aside_ = false;            // the file on disk is to be moved aside before it is replaced
    std::mutex save_mutex_;              // one write at a time, so the last rename holds the newest content

    std::mutex timer_mutex_; // guards due_, stopping_, timer_
    std::condition_variable timer_wake_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    bool stopping_ = false;
    std::thread timer_; // started by the first change
};

class StoreService final : public Service {
  public:
    std::string name() const override { return "store"; }
    Result<void> start(App& app) override; // stores live under the application data folder
    void stop(App& app) override;          // saves every open store
    // Opens a store by a path relative to the application data folder; gives the open one on later
    // calls. A missing file gives an empty store, and so does a file that cannot be read as a JSON
    // object (see Store::load_error). Any thread.
    Result<std::shared_ptr<Store>> open(const std::filesystem::path& relative,
                                        std::chrono::milliseconds autosave);
    // For tests and tools: open against an explicit folder.
    void set_base_dir(std::filesystem::path dir);
    Result<void> save_all(); // the first failure's text; every store is still tried

  private:
    std::mutex mutex_;
    std::filesystem::path base_;
    std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
    Store::ChangeListener on_change_;
};

} // namespace shell
