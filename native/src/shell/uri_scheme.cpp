/*
 * Reads WebKit URI-scheme requests into a header map and a byte vector, and answers them with a
 * status, headers and body. request_headers and request_body read a request; finish_request builds
 * and sends the response on the spot. PendingRequest holds a retained request and a fallback
 * answer under one mutex. The first of finish or the destructor takes the request out, so only one
 * answer goes, and it is always finished on the main thread, at once or through post_main.
 */
#include "shell/uri_scheme.h"

#include "shell/main_thread.h"

#include <algorithm>
#include <cctype>
#include <gio/gio.h>
#include <memory>

namespace shell::detail {

namespace {

struct SoupHeadersDeleter {
    void operator()(SoupMessageHeaders* h) const { soup_message_headers_unref(h); }
};
using SoupHeadersPtr = std::unique_ptr<SoupMessageHeaders, SoupHeadersDeleter>;

} // namespace

// Passing each byte as unsigned char keeps std::tolower defined for bytes above 127.
std::string to_lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

Headers request_headers(WebKitURISchemeRequest* request) {
    Headers headers;
    SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
    if (!soup)
        return headers;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        headers[to_lower(name)] = value;
    return headers;
}

Result<Bytes> request_body(WebKitURISchemeRequest* request) {
    auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    Bytes body;
    if (!stream)
        return body;
    // WebKit hands the body over whole, as an in-memory stream, so reading it here does not block.
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        GErrorOut error;
        const gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, error.out());
        if (n < 0)
            return fail(std::string("cannot read the request body: ") + error.message());
        if (n == 0)
            break;
        body.insert(body.end(), chunk, chunk + n);
    }
    return body;
}

void finish_request(WebKitURISchemeRequest* request, int status, Headers headers, Bytes body) {
    // The vector lives on the heap until the GBytes free function deletes it, so the response may
    // outlive this call.
    auto* owned = new Bytes(std::move(body));
    const auto size = static_cast<gint64>(owned->size());
    // The bytes borrow the vector's memory and free the vector when WebKit is done with them.
    GBytesPtr bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

    auto response =
        GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    // Only the exact lower-case name counts as the caller's own; any other spelling is sent
    // alongside the added header.
    if (!headers.contains("access-control-allow-origin"))
        headers["access-control-allow-origin"] = "*";
    // Once headers are set WebKit ignores set_content_type, so the type travels among them.
    SoupHeadersPtr soup(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup.get(), name.c_str(), value.c_str());
    // set_http_headers takes the reference over.
    webkit_uri_scheme_response_set_http_headers(response.get(), soup.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

PendingRequest::PendingRequest(WebKitURISchemeRequest* request)
    : request_(GObjectPtr<WebKitURISchemeRequest>::retain(request)) {}

PendingRequest::~PendingRequest() {
    std::unique_lock lock(mutex_);
    if (!request_)
        return;
    // A request whose fallback was never set gets 500 with no headers and an empty body.
    auto fallback = std::move(fallback_);
    // The lock is released first because send takes the same non-recursive mutex.
    lock.unlock();
    send(std::move(fallback));
}

void PendingRequest::set_fallback(int status, Headers headers, Bytes body) {
    std::lock_guard lock(mutex_);
    fallback_ = {status, std::move(headers), std::move(body)};
}

void PendingRequest::finish(int status, Headers headers, Bytes body) {
    send({status, std::move(headers), std::move(body)});
}

void PendingRequest::send(Answer answer) {
    GObjectPtr<WebKitURISchemeRequest> request;
    {
        std::lock_guard lock(mutex_);
        // Moving request_ out under the lock lets exactly one caller win; later ones see it empty.
        request = std::move(request_);
    }
    if (!request)
        return; // answered already
    // The answer sits behind a shared_ptr, so the closure moves its headers and body out when it
    // runs instead of copying them.
    auto job = [request = std::move(request), answer = std::make_shared<Answer>(std::move(answer))] {
        finish_request(request.get(), answer->status, std::move(answer->headers), std::move(answer->body));
    };
    // The request's last reference is dropped with the closure, on the main thread as well.
    if (is_main_thread())
        job();
    else
        post_main(std::move(job));
}

} // namespace shell::detail
