/*
 * Serves "gln" scheme requests. on_scheme_request drops the query and passes the path to a
 * detached thread, which calls handle_scheme_request with the app's capture state and a history
 * lookup. handle_scheme_request skips leading slashes and matches "frame/", "pin/" or "hist/".
 * Frames and pins are answered with raw pixel bytes copied under the map's lock; history items are
 * answered with the file's bytes. Everything else gets a 404 with a short reason as its body.
 */
#include "capture/scheme.h"

#include "capture/requests.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace glintra {

namespace {

shell::SchemeResponse not_found(std::string_view text) {
    // A 404 carries no headers; its body is the reason text.
    return shell::SchemeResponse{404, {}, shell::Bytes(text.begin(), text.end())};
}

// The wildcard origin lets the page read the bytes from another origin, and no-store stops the web
// view from reusing an earlier image under the same path.
shell::SchemeResponse ok(std::string_view content_type, shell::Bytes body) {
    return shell::SchemeResponse{
        200,
        {{"Content-Type", std::string(content_type)}, {"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}},
        std::move(body)};
}

// The pixels of one entry of a map of images, copied under its lock so the entry may go while the
// copy is still being delivered.
template <class Map, class Pixels>
shell::SchemeResponse serve_pixels(shell::Mutex<Map>& images, std::string_view key, std::string_view missing,
                                   Pixels pixels_of) {
    auto guard = images.lock();
    // A lock that cannot be taken is answered with a 404 saying "lock".
    if (!guard) return not_found("lock");
    auto entry = (*guard)->find(std::string(key));
    if (entry == (*guard)->end()) return not_found(missing);
    // pixels_of returns a reference into the locked entry, which is copied into the body before
    // the guard is released on return.
    const auto& pixels = pixels_of(entry->second);
    return ok("application/octet-stream", shell::Bytes(pixels.begin(), pixels.end()));
}

// The type is chosen from the file name alone; any other name is labelled PNG.
bool names_jpeg(std::string_view path) { return path.ends_with(".jpg") || path.ends_with(".jpeg"); }

Result<shell::Bytes> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail(IoError::last());
    // The extra parentheses keep this from being read as a function declaration.
    shell::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return fail(IoError::last());
    return bytes;
}

} // namespace

shell::SchemeResponse handle_scheme_request(CaptureState& state, const HistoryLookup& find_item, std::string_view path) {
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    if (path.starts_with("frame/")) {
        // 6, 4 and 5 are the lengths of the prefixes "frame/", "pin/" and "hist/".
        return serve_pixels(state.frames, path.substr(6), "no frame",
                            [](const CapturedFrame& frame) -> const auto& { return frame.image.pixels; });
    }
    if (path.starts_with("pin/")) {
        return serve_pixels(state.pins, path.substr(4), "no pin",
                            [](const RgbaBuffer& image) -> const auto& { return image.pixels; });
    }
    if (path.starts_with("hist/")) {
        auto item = find_item(path.substr(5));
        // A missing history item or an unreadable file becomes a 404 whose body is the error's
        // text.
        if (!item) return not_found(app_error_text(item.error()));
        auto bytes = read_file(item->path);
        if (!bytes) return not_found(app_error_text(bytes.error()));
        return ok(names_jpeg(item->path) ? "image/jpeg" : "image/png", std::move(*bytes));
    }
    return not_found("not found");
}

void on_scheme_request(shell::SchemeRequest request, std::shared_ptr<shell::SchemeResponder> responder) {
    // Only the path counts: method, headers and body are not read, and the query is dropped.
    std::string path = request.path.substr(0, request.path.find('?'));
    // An empty path becomes "/", which matches no prefix and is answered "not found".
    if (path.empty()) path = "/";
    // The lambda owns its copy of the path and a share of the responder, so both outlive this
    // call.
    auto serve = [path = std::move(path), responder] {
        shell::App& app = shell::App::get();
        auto find_item = [&app](std::string_view id) { return find_history_item(app, id); };
        responder->respond(handle_scheme_request(capture_state(app), find_item, path));
    };
    try {
        std::thread(std::move(serve)).detach();
    } catch (const std::system_error&) {
        responder->respond(not_found("no thread for the request"));
    }
}

} // namespace glintra
