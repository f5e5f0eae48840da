#pragma once
// Events between pages and from native code: who listens to what, and delivery into the views.
// Private to the shell; main thread.
#include "shell/error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell::detail {

class EventHub {
  public:
    // Runs a script in the window with that label; false when the window is gone.
    using Deliver = std::function<bool(const std::string& label, const std::string& script)>;
    explicit EventHub(Deliver deliver = {}) : deliver_(std::move(deliver)) {}
    void set_delivery(Deliver deliver) { deliver_ = std::move(deliver); }

    // A page's callback handler_id in window label now hears event; gives the listener's id.
    Result<long long> listen(const std::string& label, const std::string& event, long long handler_id);
    // Stops one listener; an unknown id is no error (the page may already have reloaded).
    void unlisten(const std::string& event, long long listener_id);
    // payload_json is the JSON text of the payload. With a target, only listeners in that window hear it.
    Result<void> emit(const std::string& event, const std::string& payload_json,
                      const std::optional<std::string>& target = std::nullopt);
    // Forgets every listener of a window (its page reloaded or it closed).
    void drop_window(const std::string& label);

    std::size_t listener_count() const { return listeners_.size(); }

  private:
    struct Listener {
        long long id;
        std::string label;
        std::string event;
        long long handler_id;
    };
    Deliver deliver_;
    std::vector<Listener> listeners_;
    long long next_id_ = 1;
};

// Event names may hold letters, digits, "-", "/", ":" and "_", and must not be empty.
bool is_valid_event_name(const std::string& event);

} // namespace shell::detail
