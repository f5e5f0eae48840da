// Format selection, file decoding and write_image; the encoders and decoders live in png_encode.cpp,
// png_decode.cpp and jpeg_codec.cpp.
#include "output/codec.h"
#include "output/codec_errors.h"
#include "shell/fs.h"
#include "shell/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace glintra {

namespace {

// Decodes each sequence's value and refuses truncated sequences, stray continuation bytes and lead
// bytes from 0xF8 up.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t min = 0, code = 0;
        if (lead < 0x80)
            length = 1, code = lead;
        else if ((lead & 0xe0) == 0xc0)
            length = 2, code = lead & 0x1f, min = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            length = 3, code = lead & 0x0f, min = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            length = 4, code = lead & 0x07, min = 0x10000;
        else
            return false;
        // A sequence cut off by the end of the text fails before its bytes are read.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            // C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, at least 0x80, so it passes; C1 A9 gives 0x69,
            // below 0x80, an overlong form.
            code = code << 6 | (next & 0x3f);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
        if (code < min || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return false;
        i += length;
    }
    return true;
}

// Only A–Z are folded; every other byte must match exactly, so "PNG" equals "png" but non-ASCII
// letters never fold.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The bytes go to a new file beside the target that is then renamed over it, so a write that fails
// part-way (a full disk) leaves no partial image behind and an earlier file at the path as it was.
Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    namespace fs = std::filesystem;
    // A link is written through, as opening it would: the file it names is replaced, not the link.
    std::error_code unresolved;
    // canonical resolves the whole chain of links; when that fails, as for a link to nothing, or
    // yields nothing, the path itself is used.
    fs::path target = fs::is_symlink(path, unresolved) ? fs::canonical(path, unresolved) : path;
    if (unresolved || target.empty())
        target = path;
    // Created from the resolved target, so the final rename replaces the file the link pointed to.
    auto temporary = shell::TemporaryFile::create(target);
    if (!temporary)
        return fail(IoError::from_errno(temporary.error().os_error));
    // Each step's system error number is turned into the program's Io error.
    if (auto written = temporary->write_whole(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), false);
        !written)
        return fail(IoError::from_errno(written.error().os_error));
    if (auto replaced = temporary->replace(target); !replaced)
        return fail(IoError::from_errno(replaced.error().os_error));
    return {};
}

Result<RgbaBuffer> decode_as(ImageFormat format, std::span<const std::uint8_t> bytes) {
    // Any format other than Png goes to the JPEG decoder.
    return format == ImageFormat::Png ? decode_png(bytes) : decode_jpeg(bytes);
}

} // namespace

std::string_view format_text(ImageFormat format) {
    // Every format other than Jpeg is named "png".
    return format == ImageFormat::Jpeg ? "jpg" : "png";
}

std::optional<std::string> path_extension(std::string_view path) {
    // The last name component: trailing separators do not make an empty one.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    const auto dot = name.rfind('.');
    // A leading dot, as in ".png", gives no extension; "a." gives an empty one, which no format
    // matches.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    // Bytes that are not valid UTF-8 count as no extension, so decode_image_file reports a missing
    // extension instead of quoting them.
    if (!valid_utf8(extension))
        return std::nullopt;
    return std::string(extension);
}

std::optional<ImageFormat> format_of_extension(std::string_view extension) {
    if (equals_ascii_nocase(extension, "png"))
        return ImageFormat::Png;
    // Both spellings in any case, "JPEG" or "Jpg", mean JPEG.
    if (equals_ascii_nocase(extension, "jpg") || equals_ascii_nocase(extension, "jpeg"))
        return ImageFormat::Jpeg;
    return std::nullopt;
}

std::optional<ImageFormat> format_of_content(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t png_start[4] = {0x89, 'P', 'N', 'G'};
    // Only the first bytes are compared; a truncated file with the right start still picks a
    // decoder, which then reports the failure.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), png_start, 4) == 0)
        return ImageFormat::Png;
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return ImageFormat::Jpeg;
    return std::nullopt;
}

ImageFormat format_for_path(std::string_view path) {
    const auto extension = path_extension(path);
    // Any name without a JPEG extension, including none or an unknown one, is written as PNG.
    if (extension && format_of_extension(*extension) == ImageFormat::Jpeg)
        return ImageFormat::Jpeg;
    return ImageFormat::Png;
}

Result<RgbaBuffer> decode_image(std::span<const std::uint8_t> bytes) {
    // The content decides the decoder here, not the file name.
    if (auto format = format_of_content(bytes))
        return decode_as(*format, bytes);
    return fail(ImageError{"The image format could not be determined from its content"});
}

Result<std::vector<std::uint8_t>> read_image_bytes(const std::filesystem::path& path) {
    // Not blocking: a pipe would otherwise hold the reader until someone writes to it.
    shell::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(IoError::last());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(IoError::last());
    // fstat judges the file actually opened, not a name that might have changed since.
    if (S_ISDIR(info.st_mode))
        return fail(IoError::from_errno(EISDIR));
    if (!S_ISREG(info.st_mode))
        return fail(IoError{{}, "Not a regular file"});
    std::vector<std::uint8_t> bytes;
    // Read in 64 KiB blocks, each appended to the result.
    std::uint8_t block[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), block, sizeof block);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last());
        }
        // A read of zero bytes marks the end of the file.
        if (got == 0)
            break;
        bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
}

Result<RgbaBuffer> decode_image_file(const std::filesystem::path& path) {
    // The file is opened before its name is judged, so a missing file reports the I/O error.
    auto bytes = read_image_bytes(path);
    if (!bytes)
        return fail(ImageError{app_error_text(bytes.error())});
    const auto extension = path_extension(path.native());
    // "photo" fails here; "photo.gif" has an extension but fails the format lookup below.
    if (!extension)
        return fail(ImageError{"The image format could not be determined: the file name has no extension"});
    const auto format = format_of_extension(*extension);
    if (!format)
        return fail(ImageError{
            fmt::format("The file extension \"{}\" does not name a supported image format", *extension)});
    return decode_as(*format, *bytes);
}

Result<std::vector<std::uint8_t>> encode_image(RgbaView image, ImageFormat format, std::uint8_t jpg_quality) {
    // The timing covers only the encoder, not the file write.
    const auto start = std::chrono::steady_clock::now();
    auto encoded = format == ImageFormat::Png ? encode_png(image) : encode_jpeg(image, jpg_quality);
    if (!encoded)
        return encoded;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The level is checked first so nothing is formatted when Info is off.
    if (shell::log::enabled(shell::log::Level::Info))
        shell::log::info("glintra_lib::output", "encode_ms={} format={}", elapsed.count(),
                         format_text(format));
    return encoded;
}

Result<void> write_image(RgbaView image, const std::filesystem::path& path, std::uint8_t jpg_quality) {
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code error;
        // Missing parents are created and existing ones accepted; the error_code form reports a
        // failure instead of throwing.
        std::filesystem::create_directories(parent, error);
        if (error)
            return fail(error);
    }
    // The format comes from the name alone, and an unknown extension writes PNG.
    auto encoded = encode_image(image, format_for_path(path.native()), jpg_quality);
    if (!encoded)
        return fail(encoded.error());
    return write_file(path, *encoded);
}

} // namespace glintra
