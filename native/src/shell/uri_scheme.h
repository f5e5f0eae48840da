#pragma once
// Answering WebKit URI-scheme requests, shared by the page, IPC and program schemes. Private to the shell.
#include "shell/gobject_ptr.h"
#include "shell/scheme.h"

#include <map>
#include <string>
#include <webkit2/webkit2.h>

namespace shell::detail {

using Headers = std::map<std::string, std::string>;

// The request's headers with lower-case names.
Headers request_headers(WebKitURISchemeRequest* request);
// The request's whole body (empty for a GET). Main thread.
Result<Bytes> request_body(WebKitURISchemeRequest* request);

// Finishes the request now. Every answer carries Access-Control-Allow-Origin, so that pages on
// another scheme can read it (the registration as CORS-enabled alone is not enough). Main thread.
void finish_request(WebKitURISchemeRequest* request, int status, Headers headers, Bytes body);

// A request that is answered once, later and from any thread: the answer hops to the main thread,
// where WebKit wants it. Dropping it unanswered answers with the fallback.
class PendingRequest {
  public:
    explicit PendingRequest(WebKitURISchemeRequest* request);
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    ~PendingRequest();

    // Any thread; only the first call answers.
    void finish(int status, Headers headers, Bytes body);
    // What an unanswered request gets when it is dropped.
    void set_fallback(int status, Headers headers, Bytes body);

  private:
    struct Answer {
        int status;
        Headers headers;
        Bytes body;
    };
    void send(Answer answer);
    std::mutex mutex_;
    GObjectPtr<WebKitURISchemeRequest> request_;
    Answer fallback_{500, {}, {}};
};

std::string to_lower(std::string text);

} // namespace shell::detail
