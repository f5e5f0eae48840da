#pragma once
// What the shell needs to know about the program, fixed when the program is built.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One file of the embedded page, stored as a brotli stream.
struct EmbeddedFile {
    std::string_view path; // "/index.html", "/assets/index-….js"
    std::string_view mime;
    std::span<const std::uint8_t> brotli;
    std::size_t size; // decompressed size in bytes
};

struct EmbeddedPage {
    std::vector<EmbeddedFile> files;
    std::string script_hash; // "'sha256-…'", added to script-src when the page is served
};

struct CspDirective {
    std::string name;                 // "script-src"
    std::vector<std::string> sources; // "'self'", "ipc:", …
};

struct Config {
    std::string product_name; // names the log file and the autostart entry
    std::string version;
    std::string identifier; // reverse-domain; names data folders and the single-instance bus name
    EmbeddedPage page;
    std::vector<CspDirective> csp;
    // Shell commands ("plugin:window|set_size") the page may call; anything else of the shell is refused.
    std::vector<std::string> allowed_commands;
    // Default window icon: 32 × 32 RGBA, rows top to bottom.
    std::span<const std::uint8_t> window_icon_rgba;
    int window_icon_size = 32;
};

// The policy text served with every page, the script hash appended to script-src.
std::string content_security_policy(const Config& config);

} // namespace shell
