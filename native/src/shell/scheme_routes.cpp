// The routes of the web context's URI schemes: the embedded page ("app"), the program's commands
// ("ipc") and the program's own schemes, each answered from its handler. The context itself is made
// with the application (app.cpp), which registers these routes on it.
#include "shell/app_impl.h"
#include "shell/ipc_internal.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/runtime.h"
#include "shell/uri_scheme.h"
#include "shell/window_internal.h"

namespace shell::detail {

namespace {

template <class F> void guarded(WebKitURISchemeRequest* request, const char* scheme, F&& f) {
    try {
        f();
    } catch (...) {
        const std::string text = runtime::describe_current_exception();
        log::error(log_target, "{} request failed: {}", scheme, text);
        finish_request(request, 500, {{"content-type", "text/plain"}}, Bytes(text.begin(), text.end()));
    }
}

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// app://localhost/<path>: the embedded page, under the content-security policy.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
    guarded(request, "page", [&] {
        auto& app = app_impl();
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        if (!uri.starts_with(std::string(page_origin) + "/")) {
            finish_request(request, 404, {{"content-type", "text/plain"}}, text_bytes("not found"));
            return;
        }
        auto file = app.page_files->read(webkit_uri_scheme_request_get_path(request));
        if (!file) {
            const bool missing = file.error().text == PageFiles::not_found;
            if (!missing)
                log::error(log_target, "cannot serve {}: {}", uri, file.error().text);
            finish_request(request, missing ? 404 : 500, {{"content-type", "text/plain"}},
                           text_bytes(file.error().text));
            return;
        }
        Headers headers{{"content-type", file->mime}};
        if (!app.content_security_policy.empty())
            headers["content-security-policy"] = app.content_security_policy;
        finish_request(request, 200, std::move(headers), *file->content);
    });
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer) {
    handle_ipc_request(request); // answers every outcome itself
}

// A program scheme: the handler answers through a responder, from any thread.
class ProgramResponder final : public SchemeResponder {
  public:
    explicit ProgramResponder(WebKitURISchemeRequest* request) : pending_(request) {
        pending_.set_fallback(500, {{"content-type", "text/plain"}},
                              text_bytes("the request was not answered"));
    }
    void respond(SchemeResponse response) override {
        Headers headers;
        for (auto& [name, value] : response.headers)
            headers[to_lower(name)] = value;
        pending_.finish(response.status, std::move(headers), std::move(response.body));
    }

  private:
    PendingRequest pending_;
};

void serve_program_scheme(WebKitURISchemeRequest* request, gpointer data) {
    const auto* handler = static_cast<const SchemeHandler*>(data);
    // Every answer, the failures' too, goes through the responder: it answers once, whoever calls first.
    auto responder = std::make_shared<ProgramResponder>(request);
    auto fail_with = [&](int status, std::string_view text) {
        responder->respond({status, {{"Content-Type", "text/plain"}}, text_bytes(text)});
    };
    try {
        SchemeRequest r;
        r.uri = webkit_uri_scheme_request_get_uri(request);
        r.path = webkit_uri_scheme_request_get_path(request);
        if (const char* method = webkit_uri_scheme_request_get_http_method(request))
            r.method = method;
        if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
            r.label = label_of_view(view).value_or("");
        r.headers = request_headers(request);
        auto body = request_body(request);
        if (!body)
            return fail_with(400, body.error().text);
        r.body = std::move(*body);
        (*handler)(std::move(r), responder);
    } catch (...) {
        const std::string text = runtime::describe_current_exception();
        log::error(log_target, "{} request failed: {}", webkit_uri_scheme_request_get_scheme(request), text);
        fail_with(500, text);
    }
}

void register_scheme(WebKitWebContext* context, const std::string& name,
                     WebKitURISchemeRequestCallback callback, gpointer data) {
    webkit_web_context_register_uri_scheme(context, name.c_str(), callback, data, nullptr);
    // Secure: pages of these schemes are secure contexts and may fetch each other without mixed-content
    // blocking. CORS-enabled: fetch() to them is allowed at all (the answers carry the allow-origin).
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

} // namespace

void register_schemes(App::Impl& app) {
    WebKitWebContext* context = app.web_context.get();
    register_scheme(context, "app", serve_page, nullptr);
    register_scheme(context, "ipc", serve_ipc, nullptr);
    // The handlers live in the application, which is never destroyed while the context serves.
    for (auto& [name, handler] : app.schemes)
        register_scheme(context, name, serve_program_scheme, &handler);
}

} // namespace shell::detail
