/*
 * Lets pages in the program's windows fetch registered addresses through one user message instead
 * of the custom scheme. serve_shared_bytes fills a mutex-guarded registry of address prefixes and
 * providers. on_user_message, connected per view by answer_shared_bytes, checks the message name,
 * the page's origin and the window label, then matches the address against the registry. It runs
 * the provider on a worker and posts the reply to the main thread, where send_reply packs status,
 * headers, shared size and inline body, attaching the memory descriptor. A status 0 reply tells
 * the page to use the scheme. The last two functions point WebKit at the web-process helper's
 * folder.
 */
#include "shell/shared_bytes.h"

#include "shell/app_impl.h"
#include "shell/gobject_ptr.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"
#include "shell/shared_bytes_internal.h"
#include "shell/uri_scheme.h"
#include "shell/window_internal.h"
#include "webext/protocol.h"

#include <filesystem>
#include <gio/gunixfdlist.h>
#include <mutex>
#include <utility>
#include <vector>

namespace shell {

namespace {

struct Registration {
    std::string address; // "gln://localhost/frame/"
    std::string origin;  // "gln://localhost"
    SharedBytesProvider provider;
};

struct Registry {
    std::mutex mutex;
    std::vector<Registration> entries;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Entries are tried in registration order, and the first prefix that matches wins. A copy is
// returned so the provider runs outside the lock.
std::optional<Registration> registration_for(const std::string& address) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& entry : r.entries)
        if (address.starts_with(entry.address))
            return entry;
    return std::nullopt;
}

using detail::GObjectPtr;

// Sends the answer to the page's helper. Main thread.
void send_reply(WebKitUserMessage* message, const SharedBytesResponse& response) {
    GVariantBuilder headers;
    g_variant_builder_init(&headers, G_VARIANT_TYPE("a(ss)"));
    bool has_allow_origin = false;
    for (const auto& [name, value] : response.headers) {
        // Header names are compared in lower case, so "Access-Control-Allow-Origin" from a
        // provider is not sent twice.
        has_allow_origin = has_allow_origin || detail::to_lower(name) == "access-control-allow-origin";
        g_variant_builder_add(&headers, "(ss)", name.c_str(), value.c_str());
    }
    // The scheme's answers all carry it; the page must not be able to tell the two paths apart.
    if (!has_allow_origin)
        g_variant_builder_add(&headers, "(ss)", "access-control-allow-origin", "*");

    // Null or zero-length memory sends the body inline; with shared memory the inline body is sent
    // empty.
    const bool shared = response.memory && response.memory->size() > 0;
    GObjectPtr<GUnixFDList> fds;
    if (shared) {
        fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
        detail::GErrorOut error;
        // The list keeps a duplicate: the memory file may go as soon as the reply is sent.
        if (g_unix_fd_list_append(fds.get(), response.memory->fd(), error.out()) < 0) {
            log::error(detail::log_target, "cannot pass the shared bytes: {}", error.message());
            // The retry carries no memory, so it cannot reach this branch again.
            return send_reply(message, SharedBytesResponse{500, {}, nullptr, Bytes()});
        }
    }
    const Bytes& inline_body = shared ? Bytes() : response.body;
    // The tuple is status, headers, shared size and inline body; a shared size of 0 tells the
    // helper the body is inline.
    GVariant* body =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, inline_body.data(), inline_body.size(), 1);
    GVariant* fields[] = {g_variant_new_int32(response.status), g_variant_builder_end(&headers),
                          g_variant_new_uint64(shared ? response.memory->size() : 0), body};
    GVariant* parameters = g_variant_new_tuple(fields, 4);
    auto reply = GObjectPtr<WebKitUserMessage>::retain(
        webkit_user_message_new_with_fd_list(wire::shared_bytes_message, parameters, fds.get()));
    webkit_user_message_send_reply(message, reply.get());
}

// Status 0: the page fetches the address through its scheme instead.
void decline(WebKitUserMessage* message) {
    send_reply(message, SharedBytesResponse{0, {}, nullptr, Bytes()});
}

// A throwing provider still produces an answer: status 500 with the exception's description as a
// text/plain body.
SharedBytesResponse provide(const SharedBytesProvider& provider, const SharedBytesRequest& request) {
    try {
        return provider(request);
    } catch (...) {
        const std::string text = runtime::describe_current_exception();
        log::error(detail::log_target, "shared bytes for {} failed: {}", request.path, text);
        return SharedBytesResponse{
            500, {{"content-type", "text/plain"}}, nullptr, Bytes(text.begin(), text.end())};
    }
}

// FALSE leaves other messages to other handlers. Past the name check, every path returns TRUE and
// answers once, now by decline or later from the worker.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), wire::shared_bytes_message) != 0)
        return FALSE;
    try {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        const char* uri = webkit_web_view_get_uri(view);
        const auto label = detail::label_of_view(view);
        // Only the program's own pages, in the program's own windows, get anything this way.
        const bool trusted =
            uri && std::string_view(uri).starts_with(std::string(detail::page_origin) + "/") && label;
        if (!trusted || !parameters ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::shared_bytes_request_type))) {
            decline(message);
            return TRUE;
        }
        const char* address = nullptr;
        g_variant_get(parameters, "(&s)", &address);
        const std::string text = address;
        auto entry = registration_for(text);
        // An address with a query or fragment is declined even under a registered prefix, so the
        // scheme answers it.
        if (!entry || text.find_first_of("?#") != std::string::npos) {
            decline(message);
            return TRUE;
        }
        SharedBytesRequest request{text.substr(entry->origin.size()), *label};
        // This reference keeps the message alive until the reply is sent from the main thread.
        auto pending = GObjectPtr<WebKitUserMessage>::retain(message);
        runtime::spawn(
            [pending, request = std::move(request), provider = std::move(entry->provider)]() mutable {
                auto response = std::make_shared<SharedBytesResponse>(provide(provider, request));
                // The message is WebKit's: its references, the last one included, are dropped on the main
                // thread only, so this worker lets go of its own before the hop.
                post_main([pending = std::move(pending), response] { send_reply(pending.get(), *response); });
            });
    } catch (...) {
        // Declining here keeps the page from waiting forever for an answer.
        log::error(detail::log_target, "shared bytes request failed: {}",
                   runtime::describe_current_exception());
        decline(message);
    }
    return TRUE;
}

} // namespace

void serve_shared_bytes(const std::string& scheme, const std::string& path_prefix,
                        SharedBytesProvider provider) {
    std::string origin = scheme + "://localhost";
    std::string address = origin + "/" + path_prefix;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.entries, [&](const Registration& e) { return e.address == address; });
    r.entries.push_back({std::move(address), std::move(origin), std::move(provider)});
}

namespace detail {

// No user data is passed; the handler needs only the view and the message.
void answer_shared_bytes(WebKitWebView* view) {
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

std::vector<std::string> shared_bytes_addresses() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> addresses;
    for (const auto& entry : r.entries)
        addresses.push_back(entry.address);
    return addresses;
}

// A non-empty variable is returned without checking that it exists. For /usr/bin/app,
// /usr/bin/webext is tried and then /usr/lib/app/webext; an error from is_directory counts as
// absent.
std::string web_extensions_directory() {
    namespace fs = std::filesystem;
    if (const char* chosen = std::getenv("SHELL_WEB_EXTENSIONS_DIR"); chosen && *chosen)
        return chosen;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    // Next to the program in a build tree; installed as <prefix>/bin/<program>, in the program's
    // own library folder <prefix>/lib/<program>.
    const fs::path bin = program.parent_path();
    for (const fs::path& folder :
         {bin / "webext", bin.parent_path() / "lib" / program.filename() / "webext"}) {
        if (fs::is_directory(folder, error))
            return folder.string();
    }
    return {};
}

// When nothing is found, no folder is set and every body comes through the schemes.
void install_web_extensions(WebKitWebContext* context) {
    const std::string directory = web_extensions_directory();
    if (directory.empty()) {
        log::warn(log_target, "the web-process helper was not found: big bodies come through the schemes");
        return;
    }
    webkit_web_context_set_web_extensions_directory(context, directory.c_str());
}

} // namespace detail

} // namespace shell
