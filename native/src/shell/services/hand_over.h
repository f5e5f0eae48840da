#pragma once
// The calling half of the one-instance-per-session rule, on the C library alone (GIO's libraries take
// longer to load than the call takes): a launcher that has loaded nothing else hands its arguments to
// the running instance and ends in a few milliseconds.
//
// The first process owns "<identifier>.SingleInstance" (with "-" as "_") on the session bus and
// serves org.SingleInstance.DBus.ExecuteCallback(as args, s cwd) at "/" + that name with "." as "/".
#include <string>
#include <vector>

namespace shell {

std::string single_instance_bus_name(const std::string& identifier);
std::string single_instance_object_path(const std::string& bus_name);

enum class HandOver {
    done,                   // the running instance has the arguments
    no_instance,            // nobody owns the name, or nothing listens at the session bus's socket
    failed,                 // an owner did not take them, or the bus could not be asked: no session
                            // bus address, one that names no Unix socket (the program's GIO can reach
                            // it), or an answer this cannot read
    bus_not_answering,      // the bus took the connection and then said nothing in time
    instance_not_answering, // the bus answers, the owner of the name did not in time
};

// How long a launch waits for the bus, and then for the running instance, before it gives up.
inline constexpr int hand_over_timeout_s = 5;

// Hands args (the program's path first) and this process's working folder to the running instance.
HandOver hand_over_to_running_instance(const std::string& identifier, const std::vector<std::string>& args);

} // namespace shell
