#pragma once
// The script the shell injects into every page of the embedded origin. Private to the shell.
#include <string>

namespace shell::detail {

// The script for a window with this label: defines window.__SHELL__ before any page script runs.
std::string page_script(const std::string& label);

// The call that delivers one event to a listener's callback in the page.
std::string event_delivery_script(long long handler_id, const std::string& event, long long listener_id,
                                  const std::string& payload_json);

} // namespace shell::detail
