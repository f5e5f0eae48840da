#pragma once
// Launch at login through a desktop entry in the user's autostart folder.
#include "shell/app.h"

#include <filesystem>

namespace shell {

// The entry's text for an application name and executable path; the path is quoted on the Exec line
// when it holds a space or another character the line reserves.
std::string autostart_entry(const std::string& app_name, const std::string& exec_path);

// Where the entry for an application name goes: <name>.desktop in the folder "autostart" of
// $XDG_CONFIG_HOME, else of ~/.config.
std::filesystem::path autostart_entry_path(const std::string& app_name);

// What an entry should start: $APPIMAGE when the program runs from an AppImage, else the
// absolute path of the running executable.
Result<std::string> autostart_exec_path();

class AutostartService final : public Service {
  public:
    std::string name() const override { return "autostart"; }
    // The entry is named after the product (autostart_entry_path).
    Result<void> start(App& app) override;
    Result<void> enable();  // any thread; creates the folders
    Result<void> disable(); // any thread; no error when no entry exists
    Result<bool> is_enabled() const;
    // Testing seam: the entry's path and what Exec names.
    AutostartService() = default;
    AutostartService(std::string app_name, std::filesystem::path entry_path, std::string exec_path);

  private:
    std::string app_name_;
    std::filesystem::path entry_path_;
    Result<std::string> exec_path_ = fail("the autostart service has not been started");
};

} // namespace shell
