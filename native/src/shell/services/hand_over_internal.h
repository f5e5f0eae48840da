#pragma once
// What the serving half (single_instance.cpp) shares with the calling half.
#include <string>
#include <vector>

namespace shell::detail {

inline constexpr const char* single_instance_interface = "org.SingleInstance.DBus";
inline constexpr const char* single_instance_method = "ExecuteCallback";

// This process's working folder; empty when it cannot be read.
std::string working_dir();

} // namespace shell::detail
