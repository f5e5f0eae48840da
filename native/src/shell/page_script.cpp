#include "shell/page_script.h"

#include "shell/shared_bytes_internal.h"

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

  // Addresses whose plain GET is answered through shared memory by the shell's helper in the web
  // process (one copy instead of a scheme's many small reads). The answer is the Response the
  // scheme would give; when the helper declines (status 0) or is missing, the scheme answers.
  const nullBodyStatus = [101, 103, 204, 205, 304];
  let sharedBytes = window.__SHELL_SHARED_BYTES__;

  function sharedAddress(input, init) {
    if (typeof sharedBytes !== "function") sharedBytes = window.__SHELL_SHARED_BYTES__;
    if (typeof sharedBytes !== "function") return null;
    const address = typeof input === "string" ? input : input instanceof URL ? input.href : null;
    // A query or a fragment, or any option but the GET method, leaves the request to the scheme.
    if (address === null || address.includes("?") || address.includes("#")) return null;
    if (init !== undefined && init !== null) {
      const options = Object.keys(init);
      if (options.some((name) => name !== "method")) return null;
      if (init.method !== undefined && String(init.method).toUpperCase() !== "GET") return null;
    }
    return sharedAddresses.some((prefix) => address.startsWith(prefix)) ? address : null;
  }

  // What a page may read of a cross-origin answer's headers, as fetch() itself filters them.
  const safelistedHeaders = ["cache-control", "content-language", "content-length", "content-type", "expires",
                             "last-modified", "pragma"];

  function visibleHeaders(address, headers) {
    if (address.startsWith(location.origin + "/")) return headers;
    const exposed = new Set(safelistedHeaders);
    for (const [name, value] of headers) {
      if (name.toLowerCase() === "access-control-expose-headers") {
        for (const item of value.split(",")) exposed.add(item.trim().toLowerCase());
      }
    }
    if (exposed.has("*")) return headers.filter(([name]) => name.toLowerCase() !== "set-cookie");
    return headers.filter(([name]) => exposed.has(name.toLowerCase()));
  }

  // The helper made the page's copy of the bytes already: the first whole read of the body as an
  // ArrayBuffer gets that buffer itself rather than another copy (megabytes for a frame; even
  // reaching response.body copies). Afterwards the body counts as used, as after any read.
  const bodyUsedOf = Object.getOwnPropertyDescriptor(Response.prototype, "bodyUsed").get;
  const bodyReaders = ["arrayBuffer", "blob", "bytes", "formData", "json", "text"].filter(
    (name) => name in Response.prototype);

  function handOverOnce(response, body) {
    let handed = false;
    const used = () => handed || bodyUsedOf.call(response);
    Object.defineProperty(response, "bodyUsed", { get: used });
    for (const name of bodyReaders) {
      const read = Response.prototype[name];
      Object.defineProperty(response, name, {
        value: function () {
          if (handed) return Promise.reject(new TypeError("Body has already been used"));
          if (name !== "arrayBuffer" || used()) return read.apply(response, arguments);
          handed = true;
          return Promise.resolve(body.buffer);
        },
      });
    }
  }

  function fetchShared(input, init) {
    const address = sharedAddress(input, init);
    if (address === null) return fetchFn(input, init);
    return new Promise((resolve) => {
      sharedBytes(address, (status, headers, body) => {
        try {
          if (status === 0) throw new Error("declined");
          const visible = visibleHeaders(address, headers);
          const nullBody = nullBodyStatus.includes(status);
          const response = new Response(nullBody ? null : body, { status, headers: visible });
          if (!nullBody) handOverOnce(response, body);
          // As a fetched answer reads: where it came from, and whether it crossed origins.
          Object.defineProperty(response, "url", { value: address });
          Object.defineProperty(response, "type", {
            value: address.startsWith(location.origin + "/") ? "basic" : "cors",
          });
          resolve(response);
        } catch (e) {
          resolve(fetchFn(input, init));
        }
      });
    });
  }

  if (sharedAddresses.length > 0) {
    window.fetch = fetchShared;
  }

  // The pointer presses and releases the page has received: input the shell kept for a page that was
  // not shown yet goes on to it pointer first, and its keys only once those have arrived (WebKit
  // sends keys on a path of their own, which would overtake them).
  let buttonsSeen = 0;
  const countButton = () => {
    buttonsSeen += 1;
  };
  window.addEventListener("pointerdown", countButton, true);
  window.addEventListener("pointerup", countButton, true);

  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({
      label,
      invoke,
      transformCallback,
      unregisterCallback,
      runCallback,
      buttonsSeen: () => buttonsSeen,
    }),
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
    return "(function () {\n  \"use strict\";\n  const label = " + json_text(label) +
           ";\n  const sharedAddresses = " + json_text(shared_bytes_addresses()) + ";" + script_body;
}

std::string event_delivery_script(long long handler_id, const std::string& event, long long listener_id,
                                  const std::string& payload_json) {
    return "window.__SHELL__ && window.__SHELL__.runCallback(" + std::to_string(handler_id) +
           ", {\"event\":" + json_text(event) + ",\"id\":" + std::to_string(listener_id) +
           ",\"payload\":" + payload_json + "});";
}

} // namespace shell::detail
