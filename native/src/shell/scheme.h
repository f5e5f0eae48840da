#pragma once
// Custom URI schemes answered asynchronously: the handler gets the request on the main thread
// and a responder that may be called once from any thread.
#include "shell/ipc.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace shell {

struct SchemeRequest {
    std::string uri;  // "gln://localhost/frame/overlay-0"
    std::string path; // "/frame/overlay-0", as in the address
    std::string method;
    std::string label;                          // the requesting window, empty when unknown
    std::map<std::string, std::string> headers; // lower-case names
    Bytes body;
};

struct SchemeResponse {
    int status = 200;
    std::map<std::string, std::string> headers; // Content-Type among them
    Bytes body;
};

class SchemeResponder {
  public:
    virtual ~SchemeResponder() = default;
    virtual void respond(SchemeResponse response) = 0; // any thread, once
};

using SchemeHandler = std::function<void(SchemeRequest, std::shared_ptr<SchemeResponder>)>;

} // namespace shell
