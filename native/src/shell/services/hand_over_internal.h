#pragma once
// What the serving half (single_instance.cpp) shares with the calling half.
#include <gio/gio.h>
#include <string>
#include <vector>

namespace shell::detail {

inline constexpr const char* single_instance_interface = "org.SingleInstance.DBus";
inline constexpr const char* single_instance_method = "ExecuteCallback";

// This process's working folder; empty when it cannot be read.
std::string working_dir();

// The ExecuteCallback call on connection; false with error set when it was not answered.
bool call_execute_callback(GDBusConnection* connection, const std::string& bus_name,
                           const std::string& object_path, const std::vector<std::string>& args,
                           const std::string& cwd, GError** error);

} // namespace shell::detail
