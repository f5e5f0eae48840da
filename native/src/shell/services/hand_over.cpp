#include "shell/services/hand_over.h"

#include "shell/services/hand_over_internal.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace shell {

std::string single_instance_bus_name(const std::string& identifier) {
    std::string name = identifier + ".SingleInstance";
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string single_instance_object_path(const std::string& bus_name) {
    std::string path = "/" + bus_name;
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}

namespace detail {

std::string working_dir() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

bool call_execute_callback(GDBusConnection* connection, const std::string& bus_name,
                           const std::string& object_path, const std::vector<std::string>& args,
                           const std::string& cwd, GError** error) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& arg : args)
        g_variant_builder_add(&list, "s", arg.c_str());
    // No auto-start: a name without an owner is an answer at once, not a wait.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, bus_name.c_str(), object_path.c_str(), single_instance_interface, single_instance_method,
        g_variant_new("(ass)", &list, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
        error);
    return reply != nullptr;
}

} // namespace detail

HandOver hand_over_to_running_instance(const std::string& identifier, const std::vector<std::string>& args) {
    g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection)
        return HandOver::no_instance;
    const std::string bus_name = single_instance_bus_name(identifier);
    g_autoptr(GError) error = nullptr;
    if (detail::call_execute_callback(connection, bus_name, single_instance_object_path(bus_name), args,
                                      detail::working_dir(), &error))
        return HandOver::done;
    const bool nobody = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    return nobody ? HandOver::no_instance : HandOver::failed;
}

} // namespace shell
