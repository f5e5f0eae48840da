#pragma once
// Commands from the page: one transport for every call, a POST to ipc://localhost/<command>.
#include "shell/error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// One-shot answer to a page call. May be called from any thread; later calls are ignored.
class Responder {
  public:
    virtual ~Responder() = default;
    virtual void resolve(Json value) = 0;
    virtual void reject(Json value) = 0;
    // Resolves with JSON text as the caller wrote it, so that object members keep their order.
    virtual void resolve_json_text(std::string json_text) = 0;
};

struct CommandRequest {
    std::string name;                           // "get_settings"
    std::string label;                          // label of the calling window
    std::variant<Json, Bytes> body;             // JSON arguments, or a raw byte payload
    std::map<std::string, std::string> headers; // lower-case names
};

// The program's dispatcher, called on the main thread for every command that is not the shell's own.
// It must eventually answer through the responder (possibly from another thread). A dispatcher that
// does not know a command answers with command_not_found.
using CommandHandler = std::function<void(CommandRequest, std::shared_ptr<Responder>)>;

std::string command_not_found(const std::string& name); // "Command {} not found"

} // namespace shell
