/*
 * Answers the "gln" scheme. A path is routed by route_gln_path: frame and pin routes read pixel
 * memory held in the capture state, and history routes read an image file through a lookup. Every
 * failure becomes a 404 whose body is the error text. on_scheme_request drops the query and
 * answers each request on a detached thread, copying pixels into the body.
 * serve_pixels_through_shared_memory gives the "frame/" and "pin/" prefixes to the shell's
 * shared-bytes path, which hands over the memory itself instead of a copy.
 */
#include "app/scheme.h"

#include "app/requests.h"
#include "capture/gln_path.h"
#include "output/codec.h"

#include <optional>
#include <span>
#include <thread>

namespace glintra {

namespace {

shell::SchemeResponse not_found(std::string_view text) {
    return shell::SchemeResponse{404, {}, shell::Bytes(text.begin(), text.end())};
}

// "no-store" keeps the page from reusing an earlier answer, so a later fetch of the same path
// reads the pixels held now.
std::map<std::string, std::string> ok_headers(std::string_view content_type) {
    return {{"Content-Type", std::string(content_type)},
            {"Access-Control-Allow-Origin", "*"},
            {"Cache-Control", "no-store"}};
}

shell::SchemeResponse ok(std::string_view content_type, shell::Bytes body) {
    return shell::SchemeResponse{200, ok_headers(content_type), std::move(body)};
}

// The raw-pixel rows of the path table: which images a route names and what a missing one is called.
enum class PixelImages { Frames, Pins };
struct PixelRoute {
    PixelImages images;
    std::string_view key;
    std::string_view missing;
};

// Only Frame and Pin routes name raw pixels; every other resource gives none, so callers fall
// through to their other cases.
std::optional<PixelRoute> pixel_route(const GlnRoute& route) {
    if (route.resource == GlnResource::Frame)
        return PixelRoute{PixelImages::Frames, route.key, "no frame"};
    if (route.resource == GlnResource::Pin)
        return PixelRoute{PixelImages::Pins, route.key, "no pin"};
    return std::nullopt;
}

// The memory holding one image of the capture state, or the 404 text.
Result<std::shared_ptr<const shell::SharedMemory>> find_pixels(CaptureState& state, const PixelRoute& route) {
    auto find = [&](auto& images, auto image_of) -> Result<std::shared_ptr<const shell::SharedMemory>> {
        // Held for the lookup only: the pointer keeps the pixels valid, unchanged, until the answer
        // has been handed over, even if the frame or pin is dropped meanwhile, so nothing needs
        // copying under the lock.
        auto guard = images.lock();
        // A lock that cannot be taken is answered as the missing text "lock".
        if (!guard)
            return fail("lock");
        auto entry = (*guard)->find(std::string(route.key));
        // A key that is present but has no memory attached is treated the same as an absent key.
        if (entry == (*guard)->end() || !image_of(entry->second).memory)
            return fail(std::string(route.missing));
        return image_of(entry->second).memory;
    };
    if (route.images == PixelImages::Frames)
        return find(state.frames,
                    [](const CapturedFrame& frame) -> const SharedRgba& { return frame.image; });
    // Frames keep their pixels inside a CapturedFrame and pins keep a SharedRgba directly; the
    // accessor lets one lookup serve both maps.
    return find(state.pins, [](const SharedRgba& image) -> const SharedRgba& { return image; });
}

bool names_jpeg(std::string_view path) {
    return path.ends_with(".jpg") || path.ends_with(".jpeg");
}

} // namespace

shell::SchemeResponse handle_scheme_request(CaptureState& state, const HistoryLookup& find_item,
                                            std::string_view path) {
    const GlnRoute route = route_gln_path(path);
    if (auto pixels_of = pixel_route(route)) {
        auto memory = find_pixels(state, *pixels_of);
        if (!memory)
            return not_found(app_error_text(memory.error()));
        // This path copies every pixel byte into the response body; the shared-bytes path below
        // avoids that copy.
        const auto pixels = (*memory)->bytes();
        return ok("application/octet-stream", shell::Bytes(pixels.begin(), pixels.end()));
    }
    if (route.resource == GlnResource::HistoryImage) {
        auto item = find_item(route.key);
        if (!item)
            return not_found(app_error_text(item.error()));
        auto bytes = read_image_bytes(item->path);
        if (!bytes)
            return not_found(app_error_text(bytes.error()));
        // The content type comes from the file name's suffix only, and the suffix test is
        // case-sensitive.
        return ok(names_jpeg(item->path) ? "image/jpeg" : "image/png", std::move(*bytes));
    }
    return not_found("not found");
}

void on_scheme_request(shell::SchemeRequest request, std::shared_ptr<shell::SchemeResponder> responder) {
    // Only the path counts: method, headers and body are not read, and the query is dropped.
    std::string path = request.path.substr(0, request.path.find('?'));
    if (path.empty())
        path = "/";
    // The path is moved into the lambda and the responder is shared with it, so both outlive this
    // call; the application is looked up on the new thread.
    auto serve = [path = std::move(path), responder] {
        shell::App& app = shell::App::get();
        auto find_item = [&app](std::string_view id) { return find_history_item(app, id); };
        responder->respond(handle_scheme_request(capture_state(app), find_item, path));
    };
    try {
        // If no thread can be made, the request is still answered, with a 404 sent from the
        // calling thread.
        std::thread(std::move(serve)).detach();
    } catch (const std::system_error&) {
        responder->respond(not_found("no thread for the request"));
    }
}

shell::SharedBytesResponse handle_shared_pixels_request(CaptureState& state, std::string_view path) {
    auto missing = [](std::string_view text) {
        // Failures carry no memory, only the text as bytes.
        return shell::SharedBytesResponse{404, {}, nullptr, shell::Bytes(text.begin(), text.end())};
    };
    auto route = pixel_route(route_gln_path(path));
    if (!route)
        return missing("not found");
    auto memory = find_pixels(state, *route);
    if (!memory)
        return missing(app_error_text(memory.error()));
    // The shared pointer is handed over as the body and no bytes are copied, so the pixels stay
    // valid even if the frame or pin is dropped first.
    return shell::SharedBytesResponse{200, ok_headers("application/octet-stream"), std::move(*memory), {}};
}

void serve_pixels_through_shared_memory() {
    // Only these two prefixes go to the shared-bytes path; history and unknown paths stay with
    // on_scheme_request.
    for (const char* prefix : {"frame/", "pin/"}) {
        shell::serve_shared_bytes("gln", prefix, [](const shell::SharedBytesRequest& request) {
            return handle_shared_pixels_request(capture_state(shell::App::get()), request.path);
        });
    }
}

} // namespace glintra
