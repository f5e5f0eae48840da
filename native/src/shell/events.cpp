/*
 * Keeps every listener in one vector: listen checks the event name and records the listener under
 * an id that rises from 1, unlisten and drop_window erase by id and event or by window label, and
 * emit turns each matching listener into a script from event_delivery_script for the delivery
 * function.
 */
#include "shell/events.h"

#include "shell/page_script.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace shell::detail {

namespace {

Result<void> check_name(const std::string& event) {
    if (is_valid_event_name(event))
        return {};
    return fail(
        fmt::format("invalid event name `{}`: use letters, digits, `-`, `/`, `:` and `_` only", event));
}

} // namespace

bool is_valid_event_name(const std::string& event) {
    // The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative values.
    return !event.empty() && std::ranges::all_of(event, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

Result<long long> EventHub::listen(const std::string& label, const std::string& event, long long handler_id) {
    if (auto ok = check_name(event); !ok)
        return std::unexpected(ok.error());
    // Ids are never reused, so unlisten for a listener already dropped matches nothing.
    const long long id = next_id_++;
    listeners_.push_back({id, label, event, handler_id});
    return id;
}

void EventHub::unlisten(const std::string& event, long long listener_id) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == listener_id && l.event == event; });
}

Result<void> EventHub::emit(const std::string& event, const std::string& payload_json,
                            const std::optional<std::string>& target) {
    if (auto ok = check_name(event); !ok)
        return ok;
    // Delivery may run page code that unlistens; work on a copy of the matching listeners.
    std::vector<Listener> matching;
    for (const auto& l : listeners_)
        if (l.event == event && (!target || l.label == *target))
            matching.push_back(l);
    // Without a delivery function emit still succeeds and delivers nothing; a window that is gone
    // does not fail the emit either.
    for (const auto& l : matching)
        if (deliver_)
            deliver_(l.label, event_delivery_script(l.handler_id, event, l.id, payload_json));
    return {};
}

void EventHub::drop_window(const std::string& label) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.label == label; });
}

} // namespace shell::detail
