#pragma once
// The embedded page's files, each decompressed from its brotli stream the first time it is asked
// for and kept from then on. Private to the shell; main thread.
#include "shell/config.h"
#include "shell/error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell::detail {

struct PageFile {
    std::string mime;
    std::shared_ptr<const std::vector<std::uint8_t>> content;
};

class PageFiles {
  public:
    explicit PageFiles(const EmbeddedPage& page);
    // The file at an address path ("/index.html"; "/" is the index). Fails for a path that names
    // no file (not_found) or for a stream that does not decompress to its recorded size.
    Result<PageFile> read(std::string_view path);
    static constexpr std::string_view not_found = "not found";

  private:
    const EmbeddedPage& page_;
    std::map<std::string, PageFile, std::less<>> cache_;
};

// A whole brotli stream, which must decompress to exactly expected_size bytes.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                    std::size_t expected_size);

} // namespace shell::detail
