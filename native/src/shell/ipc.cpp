/*
 * Serves each call a page makes over the IPC scheme. handle_ipc_request checks that the caller
 * shows the embedded page, decodes the command name from the path and the body as JSON or raw
 * bytes, and hands a CommandRequest to dispatch. Names without the "plugin:" prefix go to the
 * program's command handler. "plugin:<set>|<command>" names must be in allowed_commands, and are
 * then served by the shell's event, window or app handlers, or else by the service named after the
 * set. Every outcome goes back through one IpcResponder.
 */
#include "shell/ipc.h"

#include "shell/app_impl.h"
#include "shell/ipc_internal.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/runtime.h"
#include "shell/uri_scheme.h"
#include "shell/window_internal.h"

#include <fmt/format.h>

namespace shell {

std::string command_not_found(const std::string& name) {
    return fmt::format("Command {} not found", name);
}

namespace detail {

namespace {

// Compact text (indent -1) with non-ASCII kept as UTF-8; invalid UTF-8 in a string is replaced
// instead of making dump throw.
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Bytes json_bytes(const Json& value) {
    const std::string text = json_text(value);
    return Bytes(text.begin(), text.end());
}

const Headers json_headers{{"content-type", "application/json"}};

// The page's promise resolves on a 200 answer and rejects on any other; the body is the value.
class IpcResponder final : public Responder {
  public:
    // A command that ends without resolving or rejecting leaves the page with this 400 answer, so
    // its fetch still settles.
    explicit IpcResponder(WebKitURISchemeRequest* request) : pending_(request) {
        pending_.set_fallback(400, json_headers, json_bytes("the command ended without an answer"));
    }
    void resolve(Json value) override { pending_.finish(200, json_headers, json_bytes(value)); }
    void reject(Json value) override { pending_.finish(400, json_headers, json_bytes(value)); }
    // The text is sent as given, without being parsed or checked here.
    void resolve_json_text(std::string text) override {
        pending_.finish(200, json_headers, Bytes(text.begin(), text.end()));
    }
    // 403 rather than reject's 400; used only for a caller that is not the embedded page. The text
    // goes out as a JSON string.
    void refuse(std::string text) { pending_.finish(403, json_headers, json_bytes(text)); }

  private:
    PendingRequest pending_;
};

// Core command sets are published under "core:"; a service's under its own name.
std::string permission_of(std::string_view set, std::string_view command) {
    // For example, set "window" and command "set_size" give "core:window:allow-set-size", while
    // set "fs" and "read_file" give "fs:allow-read-file".
    static constexpr std::string_view core_sets[] = {"app",       "event", "image",   "menu",  "path",
                                                     "resources", "tray",  "webview", "window"};
    std::string permission = "allow-";
    for (char c : command)
        permission += c == '_' ? '-' : c;
    const bool core = std::ranges::find(core_sets, set) != std::end(core_sets);
    return fmt::format("{}{}:{}", core ? "core:" : "", set, permission);
}

// Holds references to the body and the command name, so it must not outlive the request they
// belong to. Each error names the command and the field.
struct Args {
    const Json& json;
    const std::string& command;

    // A body that is not an object counts as missing every field. The pointer returned points into
    // json.
    Result<const Json*> field(const char* key) const {
        if (!json.is_object() || !json.contains(key))
            return fail(fmt::format("invalid args for {}: missing field `{}`", command, key));
        return &json.at(key);
    }
    Result<std::string> text(const char* key) const {
        auto value = field(key);
        if (!value)
            return std::unexpected(value.error());
        if (!(*value)->is_string())
            return fail(fmt::format("invalid args for {}: `{}` is not a string", command, key));
        return (*value)->get<std::string>();
    }
    Result<long long> integer(const char* key) const {
        auto value = field(key);
        if (!value)
            return std::unexpected(value.error());
        if (!(*value)->is_number_integer())
            return fail(fmt::format("invalid args for {}: `{}` is not an integer", command, key));
        return (*value)->get<long long>();
    }
    // The window a window operation acts on: its "label", else the calling window.
    std::string label_or(const std::string& caller) const {
        // A "label" that is not a string is ignored in favour of the caller rather than reported.
        if (json.is_object() && json.contains("label") && json["label"].is_string())
            return json["label"];
        return caller;
    }
};

// A target given as a label, or as {kind, label}; none means every window.
std::optional<std::string> target_label(const Json& target) {
    // "main" and {"kind": "WebviewWindow", "label": "main"} both give "main". {"kind": "Any"}, or
    // an object without a string label, gives nullopt, and the event then goes to every window.
    if (target.is_string())
        return target.get<std::string>();
    if (target.is_object() && target.value("kind", "") != "Any" && target.contains("label") &&
        target["label"].is_string())
        return target["label"].get<std::string>();
    return std::nullopt;
}

// Accepts {"Logical": {"width": 800, "height": 600}} or the bare {"width": 800, "height": 600};
// both give Size{800, 600}. Any other wrapper, such as "Physical", has no width at its top level
// and fails.
Result<Size> logical_size(const Json& value, const std::string& command) {
    const Json& size = value.contains("Logical") ? value["Logical"] : value;
    if (!size.is_object() || !size.contains("width") || !size.contains("height") ||
        !size["width"].is_number() || !size["height"].is_number())
        return fail(fmt::format("invalid args for {}: `value` is not a size {{width, height}}", command));
    return Size{size["width"].get<double>(), size["height"].get<double>()};
}

// On success the page gets `value` (null unless given), not the result's contents; on failure it
// gets the error text.
template <class T> void answer(Responder& responder, const Result<T>& result, Json value = nullptr) {
    if (result)
        responder.resolve(std::move(value));
    else
        responder.reject(result.error().text);
}

// Returns true once the command is recognised, whether it was answered with success or an error.
// False lets dispatch offer the command to a service.
bool event_command(App::Impl& impl, std::string_view command, const CommandRequest& request, const Json& json,
                   Responder& responder) {
    const Args args{json, request.name};
    if (command == "listen") {
        auto event = args.text("event");
        // "handler" is only read once "event" is valid, so the error the page sees is the first
        // bad field.
        auto handler = event ? args.integer("handler") : std::unexpected(event.error());
        if (!handler)
            return responder.reject(handler.error().text), true;
        auto id = impl.events.listen(request.label, *event, *handler);
        if (id)
            responder.resolve(*id);
        else
            responder.reject(id.error().text);
        return true;
    }
    if (command == "unlisten") {
        auto event = args.text("event");
        auto id = event ? args.integer("eventId") : std::unexpected(event.error());
        if (!id)
            return responder.reject(id.error().text), true;
        // Once the arguments are valid the answer is null, whatever unlisten found.
        impl.events.unlisten(*event, *id);
        responder.resolve(nullptr);
        return true;
    }
    if (command == "emit" || command == "emit_to") {
        auto event = args.text("event");
        if (!event)
            return responder.reject(event.error().text), true;
        std::optional<std::string> target;
        // emit_to requires a "target" field, but a target naming no window broadcasts just as emit
        // does.
        if (command == "emit_to") {
            auto given = args.field("target");
            if (!given)
                return responder.reject(given.error().text), true;
            target = target_label(**given);
        }
        // A missing payload is sent as null.
        const Json payload = json.is_object() ? json.value("payload", Json()) : Json();
        answer(responder, impl.events.emit(*event, json_text(payload), target));
        return true;
    }
    return false;
}

bool window_command(std::string_view command, const CommandRequest& request, const Json& json,
                    Responder& responder) {
    const Args args{json, request.name};
    Window window(args.label_or(request.label));
    if (command == "set_size") {
        auto value = args.field("value");
        auto size = value ? logical_size(**value, request.name) : std::unexpected(value.error());
        if (!size)
            return responder.reject(size.error().text), true;
        answer(responder, window.set_size_logical(*size));
        return true;
    }
    if (command == "start_dragging")
        return answer(responder, start_dragging(window.label())), true;
    if (command == "set_focus")
        return answer(responder, window.set_focus()), true;
    if (command == "close" || command == "destroy") {
        // Checked first because afterwards the answer has already gone out: a later close or
        // destroy failure can only be logged.
        if (!get_window(window.label()))
            return responder.reject(fmt::format("window `{}` not found", window.label())), true;
        // The answer goes first: the page that asked may be the one that goes away.
        responder.resolve(nullptr);
        auto done = command == "close" ? window.close() : window.destroy();
        if (!done)
            log::warn(log_target, "{}: {}", request.name, done.error().text);
        return true;
    }
    return false;
}

// Reads nothing from the body; answers with the configured strings.
bool app_command(const App::Impl& impl, std::string_view command, Responder& responder) {
    if (command == "name")
        return responder.resolve(impl.config.product_name), true;
    if (command == "version")
        return responder.resolve(impl.config.version), true;
    if (command == "identifier")
        return responder.resolve(impl.config.identifier), true;
    return false;
}

void dispatch(App::Impl& impl, CommandRequest request, const std::shared_ptr<Responder>& responder) {
    if (!request.name.starts_with("plugin:")) {
        if (impl.command_handler)
            impl.command_handler(std::move(request), responder);
        else
            responder->reject(command_not_found(request.name));
        return;
    }
    // The capability comes first: a command outside it is refused whoever implements it.
    const std::string_view qualified = std::string_view(request.name).substr(7);
    const auto bar = qualified.find('|');
    const std::string_view set = qualified.substr(0, bar);
    const std::string_view command =
        bar == std::string_view::npos ? std::string_view() : qualified.substr(bar + 1);
    // The allow list is keyed by the full name, prefix included.
    if (!impl.allowed_commands.contains(request.name)) {
        responder->reject(fmt::format("{} not allowed. Permissions associated with this command: {}",
                                      request.name, permission_of(set, command)));
        return;
    }
    // A bytes body reaches the shell's handlers as an empty object, so their lookups report
    // missing fields.
    const Json* json = std::get_if<Json>(&request.body);
    static const Json no_args = Json::object();
    // Commands the shell's sets do not recognise, such as an unknown "event" command, also fall
    // through to the services. Only the first service with the set's name gets a turn; if it
    // declines, the call is rejected as not supported.
    bool handled = false;
    if (set == "event")
        handled = event_command(impl, command, request, json ? *json : no_args, *responder);
    else if (set == "window")
        handled = window_command(command, request, json ? *json : no_args, *responder);
    else if (set == "app")
        handled = app_command(impl, command, *responder);
    if (handled)
        return;
    for (auto& service : impl.services) {
        if (service->name() != set)
            continue;
        if (service->handle_command(*current_app(), request, responder))
            return;
        break;
    }
    responder->reject(fmt::format("{} is not supported", request.name));
}

// Only the embedded page may call: the calling view must show it, and the Origin header, sent with
// every cross-scheme fetch, must name it. The view's address alone would not do: it changes when
// a navigation starts, before the old page is gone.
bool from_embedded_page(WebKitWebView* view, const Headers& headers) {
    // The address must start with page_origin followed by '/', so an address whose host merely
    // begins with the same characters is refused. A missing Origin header is accepted, but a
    // present one must match exactly.
    if (!view)
        return false;
    const char* address = webkit_web_view_get_uri(view);
    if (!address || !std::string_view(address).starts_with(std::string(page_origin) + "/"))
        return false;
    const auto origin = headers.find("origin");
    return origin == headers.end() || origin->second == page_origin;
}

// Leading slashes are dropped before percent-decoding: "/plugin%3Awindow%7Cset_size" gives
// "plugin:window|set_size". A malformed escape makes g_uri_unescape_string return null, and that,
// like an empty name, is rejected.
Result<std::string> command_name(WebKitURISchemeRequest* request) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    while (path.starts_with('/'))
        path.remove_prefix(1);
    GCharPtr name(g_uri_unescape_string(std::string(path).c_str(), nullptr));
    if (!name || !*name)
        return fail("the command name is missing or not properly encoded");
    return std::string(name.get());
}

} // namespace

// The responder is shared so that a handler may keep it and answer later, from any thread.
void handle_ipc_request(WebKitURISchemeRequest* request) {
    // Made first: from here on every outcome, an exception's too, is answered exactly once.
    auto responder = std::make_shared<IpcResponder>(request);
    try {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        auto label = view ? label_of_view(view) : std::nullopt;
        Headers headers = request_headers(request);
        // The caller is checked before the name or body is read, so a refused page learns nothing
        // about how its request would have been decoded.
        if (!label || !from_embedded_page(view, headers)) {
            const char* address = view ? webkit_web_view_get_uri(view) : nullptr;
            log::warn(log_target, "IPC refused for a page at {}", address ? address : "an unknown address");
            return responder->refuse("IPC is only available to the application's own page");
        }
        auto name = command_name(request);
        if (!name)
            return responder->reject(name.error().text);
        auto body = request_body(request);
        if (!body)
            return responder->reject(body.error().text);

        CommandRequest call{*name, *label, Json(), std::move(headers)};
        const auto type = call.headers.find("content-type");
        // A prefix match, so a content type with parameters after it still counts as bytes.
        if (type != call.headers.end() && type->second.starts_with("application/octet-stream")) {
            call.body = std::move(*body);
        } else if (!body->empty()) {
            // Parsing with exceptions off turns bad input into a discarded value instead of a
            // throw.
            Json parsed = Json::parse(body->begin(), body->end(), nullptr, false);
            if (parsed.is_discarded())
                return responder->reject(fmt::format("{}: the body is not valid JSON", *name));
            call.body = std::move(parsed);
        } else {
            // An empty body becomes {} so that handlers see absent fields rather than a null body.
            call.body = Json::object();
        }
        dispatch(app_impl(), std::move(call), responder);
    } catch (...) {
        // Also covers exceptions thrown by handlers that dispatch runs synchronously. Under the
        // Responder contract, a reject after an answer has already been sent is ignored.
        responder->reject(runtime::describe_current_exception());
    }
}

} // namespace detail

} // namespace shell
