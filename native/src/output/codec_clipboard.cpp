// Images onto the system clipboard: encoded here, on the caller's thread, and offered as PNG bytes.
#include "output/codec.h"
#include "shell/services/clipboard.h"

#include <fmt/format.h>

namespace glintra {

Result<void> copy_image_to_clipboard(RgbaView image) {
    auto clipboard = shell::Clipboard::open();
    if (!clipboard)
        return fail(clipboard.error().text);
    auto refused = [](const std::string& text) { return fail(fmt::format("Clipboard error: {}", text)); };
    if (image.width == 0 || image.height == 0 || image.pixels.empty())
        return refused(shell::clipboard_failure_text(shell::ClipboardFailure::ConversionFailure));
    // An image the encoder refuses (a buffer of the wrong length) cannot be converted either.
    auto png = encode_png(image);
    if (!png)
        return refused(shell::clipboard_failure_text(shell::ClipboardFailure::ConversionFailure));
    auto set = clipboard->set_image_png(std::move(*png), image.width, image.height);
    if (!set)
        return refused(set.error().text);
    return {};
}

Result<void> copy_image_file(const std::string& path) {
    auto image = decode_image_file(path);
    if (!image)
        return fail(image.error());
    return copy_image_to_clipboard(*image);
}

} // namespace glintra
