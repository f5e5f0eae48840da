/*
 * Serves the embedded page's files by path. read maps an empty path or "/" to the index and
 * returns a cached entry when there is one. Otherwise it finds the file in the page's list,
 * decompresses its brotli stream and caches the result; the content is held by a shared pointer,
 * so later reads share the same bytes.
 */
#include "shell/page_files.h"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace shell::detail {

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                    std::size_t expected_size) {
    // One byte more than expected, so that a stream that is too long is noticed.
    std::vector<std::uint8_t> out(expected_size + 1);
    std::size_t size = out.size();
    const auto status = BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data());
    // A wrong length fails here through the status or the size: with 100 expected, a longer stream
    // overruns the 101-byte buffer, and a shorter one reports fewer bytes.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != expected_size)
        return fail(fmt::format("corrupt embedded file (brotli status {}, {} bytes for {} expected)",
                                static_cast<int>(status), size, expected_size));
    out.resize(size);
    return out;
}

PageFiles::PageFiles(const EmbeddedPage& page) : page_(page) {}

Result<PageFile> PageFiles::read(std::string_view path) {
    if (path.empty() || path == "/")
        path = "/index.html";
    if (auto cached = cache_.find(path); cached != cache_.end())
        return cached->second;
    for (const auto& file : page_.files) {
        if (file.path != path)
            continue;
        auto content = brotli_decompress(file.brotli, file.size);
        if (!content)
            return fail(fmt::format("{}: {}", path, content.error().text));
        PageFile entry{std::string(file.mime),
                       std::make_shared<const std::vector<std::uint8_t>>(std::move(*content))};
        // The key is the rewritten path, so "/" and "/index.html" share one entry.
        cache_.emplace(std::string(path), entry);
        return entry;
    }
    // The page scheme compares this text with not_found to answer 404 rather than 500.
    return fail(std::string(not_found));
}

} // namespace shell::detail
