#include "shell/page_script.h"

#include <nlohmann/json.hpp>

namespace shell::detail {

namespace {

// window.__SHELL__: the page's side of the shell. It keeps its own references to fetch, JSON and
// the typed arrays so that a page replacing them cannot redirect the shell's traffic, and it is
// frozen on a non-writable property so that it cannot be replaced either.
constexpr const char* script_body = R"js(
  const fetchFn = window.fetch.bind(window);
  const parse = JSON.parse, stringify = JSON.stringify;
  const isArray = Array.isArray, isInteger = Number.isInteger;
  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return false;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
    return true;
  }

  function isByteList(value) {
    return isArray(value) && value.every((n) => isInteger(n) && n >= 0 && n < 256);
  }

  async function invoke(cmd, args, options) {
    const headers = new Headers((options && options.headers) || {});
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers.set("Content-Type", "application/octet-stream");
    } else if (isByteList(args)) {
      body = new Uint8Array(args);
      headers.set("Content-Type", "application/octet-stream");
    } else {
      body = stringify(args === undefined ? {} : args);
      headers.set("Content-Type", "application/json");
    }
    const response = await fetchFn("ipc://localhost/" + encodeURIComponent(cmd), {
      method: "POST",
      body,
      headers,
    });
    const text = await response.text();
    let value = null;
    if (text.length > 0) {
      try {
        value = parse(text);
      } catch (e) {
        value = text;
      }
    }
    if (response.ok) return value;
    throw value;
  }

  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({ label, invoke, transformCallback, unregisterCallback, runCallback }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

std::string json_text(const nlohmann::json& value) {
    // Invalid UTF-8 in a label or payload becomes U+FFFD instead of an exception.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string page_script(const std::string& label) {
    return "(function () {\n  \"use strict\";\n  const label = " + json_text(label) + ";" + script_body;
}

std::string event_delivery_script(long long handler_id, const std::string& event, long long listener_id,
                                  const std::string& payload_json) {
    return "window.__SHELL__ && window.__SHELL__.runCallback(" + std::to_string(handler_id) +
           ", {\"event\":" + json_text(event) + ",\"id\":" + std::to_string(listener_id) +
           ",\"payload\":" + payload_json + "});";
}

} // namespace shell::detail
