#pragma once
// Launch at login through a desktop entry in ~/.config/autostart.
#include "shell/app.h"

#include <filesystem>

namespace shell {

// The entry's text for an application name and executable path.
std::string autostart_entry(const std::string& app_name, const std::string& exec_path);

class AutostartService final : public Service {
  public:
    std::string name() const override { return "autostart"; }
    Result<void> start(App& app) override;
    Result<void> enable();  // any thread
    Result<void> disable(); // no error when no entry exists
    Result<bool> is_enabled() const;
    // Testing seam: the entry's path and what Exec names.
    AutostartService() = default;
    AutostartService(std::string app_name, std::filesystem::path entry_path, std::string exec_path);

  private:
    std::string app_name_;
    std::filesystem::path entry_path_;
    std::string exec_path_;
};

} // namespace shell
