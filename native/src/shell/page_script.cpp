#include "shell/page_script.h"

#include "shell/shared_bytes_internal.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace shell::detail {

// web/src/shell/pageScript.js, which defines installShell(label, sharedAddresses): the page's side
// of the shell, window.__SHELL__. Embedded by the build (glintra_embed_text).
extern const std::string_view page_script_source;

namespace {

std::string json_text(const nlohmann::json& value) {
    // Invalid UTF-8 in a label or payload becomes U+FFFD instead of an exception.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string page_script(const std::string& label) {
    // Inside a function of its own, the script's one function stays out of the page's global scope.
    std::string script = "(function () {\n";
    script += page_script_source;
    script +=
        "\ninstallShell(" + json_text(label) + ", " + json_text(shared_bytes_addresses()) + ");\n})();\n";
    return script;
}

std::string event_delivery_script(long long handler_id, const std::string& event, long long listener_id,
                                  const std::string& payload_json) {
    return "window.__SHELL__ && window.__SHELL__.runCallback(" + std::to_string(handler_id) +
           ", {\"event\":" + json_text(event) + ",\"id\":" + std::to_string(listener_id) +
           ",\"payload\":" + payload_json + "});";
}

} // namespace shell::detail
