#pragma once
// Key-value stores: JSON objects kept in files under the application data folder, written
// pretty-printed (two spaces, "{}" when empty, no final newline), a short while after each change
// and when the application exits. Keys the program does not know are kept.
#include "shell/app.h"
#include "shell/ipc.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace shell {

class Store {
  public:
    std::optional<Json> get(const std::string& key) const; // a copy
    // Changes the content and schedules the auto-save.
    void set(const std::string& key, Json value);
    Result<void> save(); // writes the file now (temporary file, then rename)
    const std::filesystem::path& path() const { return path_; }

    // The file's text for a content.
    static std::string render(const Json& object);
    Store(std::filesystem::path path, Json content, std::chrono::milliseconds autosave);
    ~Store();

  private:
    std::filesystem::path path_;
    std::chrono::milliseconds autosave_;
    mutable std::mutex mutex_;
    Json content_;
    std::shared_ptr<std::atomic<unsigned>> generation_;
};

class StoreService final : public Service {
  public:
    std::string name() const override { return "store"; }
    Result<void> start(App& app) override;
    void stop(App& app) override; // saves every open store
    // Opens a store by a path relative to the application data folder; gives the open one on later
    // calls. A missing file gives an empty store; a file that is not a JSON object is an error. Any thread.
    Result<std::shared_ptr<Store>> open(const std::filesystem::path& relative, std::chrono::milliseconds autosave);
    // For tests and tools: open against an explicit folder.
    void set_base_dir(std::filesystem::path dir) { base_ = std::move(dir); }

  private:
    std::mutex mutex_;
    std::filesystem::path base_;
    std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

} // namespace shell
