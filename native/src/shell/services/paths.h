#pragma once
// The application's folders, derived from its identifier. Every function here is safe from any
// thread.
#include "shell/fs.h"

#include <filesystem>
#include <string>

namespace shell::paths {

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier> (the account's home when HOME is unset).
std::filesystem::path app_data_dir(const std::string& identifier);
// app_data_dir/logs
std::filesystem::path app_log_dir(const std::string& identifier);
// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path config_dir();
// $HOME, else the home directory of the user's account.
std::filesystem::path home_dir();

} // namespace shell::paths
