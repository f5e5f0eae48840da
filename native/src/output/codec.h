#pragma once
// Image encoding and decoding (PNG and JPEG), and the two ways images leave the program: files and
// the clipboard. Every function here is safe to call from any thread.
#include "core/error.h"
#include "core/rgba.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glintra {

// Decoding refuses any image whose pixels, in the image's own format, would need more than this.
inline constexpr std::uint64_t decode_memory_limit = 536'870'912; // 512 MiB

enum class ImageFormat { Png, Jpeg };

// "png" or "jpg": the format text of log records.
std::string_view format_text(ImageFormat format);

// The text after the last "." of the path's last name component. A name whose only "." is its first
// character, ".." and "." have none; "a." has an empty one; one that is not valid UTF-8 does not count.
std::optional<std::string> path_extension(std::string_view path);

// PNG for the extension png, JPEG for jpg and jpeg, in any ASCII case; none for any other.
std::optional<ImageFormat> format_of_extension(std::string_view extension);
// PNG or JPEG by the first bytes (the PNG signature's first four, or FF D8 FF); none for others.
std::optional<ImageFormat> format_of_content(std::span<const std::uint8_t> bytes);

// JPEG for the extensions jpg and jpeg in any ASCII case, PNG for every other path.
ImageFormat format_for_path(std::string_view path);

// RGBA, 8 bits per channel, not interlaced, fast deflate (the zlib stream starts 78 01), each row
// filtered with whichever of Sub, Up, Average and Paeth gives the smallest sum of absolute signed bytes.
// Rows are encoded on several threads.
Result<std::vector<std::uint8_t>> encode_png(RgbaView image);

// Baseline JFIF, Y Cb Cr all sampled 1 × 1, the standard tables scaled for the quality. The alpha
// channel is dropped, never blended. A quality of 0 counts as 1, above 100 as 100.
Result<std::vector<std::uint8_t>> encode_jpeg(RgbaView image, int quality);

// Any PNG colour type and bit depth, converted to 8-bit RGBA (16-bit samples rounded; palette and
// tRNS transparency expanded). The PNG header is checked against decode_memory_limit before any
// pixel memory is taken.
Result<RgbaBuffer> decode_png(std::span<const std::uint8_t> bytes);

// Any JPEG libjpeg-turbo reads (grey, YCbCr, CMYK), converted to RGBA with alpha 255.
Result<RgbaBuffer> decode_jpeg(std::span<const std::uint8_t> bytes);

// PNG or JPEG, told apart by the first bytes.
Result<RgbaBuffer> decode_image(std::span<const std::uint8_t> bytes);

// The whole content of a regular file. A folder fails with the system's "Is a directory", and
// anything else that is no regular file (a pipe, a device) with "Not a regular file", at once:
// a history entry may name anything.
Result<std::vector<std::uint8_t>> read_image_bytes(const std::filesystem::path& path);

// Reads the file and decodes it as the format its extension names (png, jpg, jpeg; any case).
// A file that cannot be read fails with an Image error carrying the I/O error's text.
Result<RgbaBuffer> decode_image_file(const std::filesystem::path& path);

// Encodes in the format (JPEG at jpg_quality) and logs "encode_ms={} format={}" at INFO with the time
// the encoding took. For writers that create their files themselves.
Result<std::vector<std::uint8_t>> encode_image(RgbaView image, ImageFormat format, std::uint8_t jpg_quality);

// Creates the parent folders, encodes the image in the format its path names (JPEG at jpg_quality),
// logs "encode_ms={} format={}" at INFO and writes the file whole: into a new file beside it that
// then replaces it, so a failed write leaves no partial file and an earlier file as it was. Folder
// and file failures are Io errors, encoder failures Image errors; nothing is written when encoding
// fails.
Result<void> write_image(RgbaView image, const std::filesystem::path& path, std::uint8_t jpg_quality);

// Puts the image on the system clipboard as PNG under "image/png" and hands it to the clipboard
// manager. Fails with the clipboard's text alone when the clipboard cannot be opened, else with
// "Clipboard error: " and its text (an image without pixels is a conversion failure). Call it from a
// worker thread: it encodes there and waits for the main thread.
Result<void> copy_image_to_clipboard(RgbaView image);

// Decodes an image file (format from its extension), as a history entry names it, and copies it to
// the clipboard as above.
Result<void> copy_image_file(const std::string& path);

} // namespace glintra
