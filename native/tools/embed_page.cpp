// Build-time generator: turns the built web page (dist/) into a C++ source file that defines the
// embedded page the shell serves.
//
//   embed_page <dist dir> <function name> <output .cpp> <depfile>
//
// The folder must hold exactly the page's HTML document "index.html", one script and one stylesheet
// under "assets/", and the document must load both and hold nothing inline; anything else is refused,
// so a stray or stale file never ships silently. Each file becomes one brotli stream; the script's
// SHA-256 becomes the hash source that lets the page's only script past the content-security policy.
// The depfile names every input (and the two folders, whose change of content means a file came or
// went) so that the build runs the tool again when the page changes; an output that would not change
// is not written again.
#include "tool_support.h"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tools::Result;

namespace {

struct PageFile {
    fs::path source;
    std::string url_path; // "/index.html", "/assets/…"
    std::string mime;
};

struct PageFiles {
    PageFile html;
    PageFile script;
    PageFile style;
};

std::string describe(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += text.empty() ? "" : ", ";
        text += name;
    }
    return text.empty() ? "none" : text;
}

Result<PageFiles> find_page_files(const fs::path& dist) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        return std::unexpected(dist.string() +
                               " is not a folder; build the web page first (cd web && npm run build)");
    }
    std::vector<std::string> html, scripts, styles, others;
    for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            continue;
        }
        std::string relative = fs::relative(it->path(), dist, ec).generic_string();
        std::string extension = it->path().extension().string();
        bool in_assets = relative.starts_with("assets/") && relative.find('/', 7) == std::string::npos;
        if (relative == "index.html") {
            html.push_back(relative);
        } else if (in_assets && extension == ".js") {
            scripts.push_back(relative);
        } else if (in_assets && extension == ".css") {
            styles.push_back(relative);
        } else {
            others.push_back(relative);
        }
    }
    if (ec) {
        return std::unexpected("cannot list " + dist.string() + ": " + ec.message());
    }
    std::sort(scripts.begin(), scripts.end());
    std::sort(styles.begin(), styles.end());
    std::sort(others.begin(), others.end());
    if (html.size() != 1 || scripts.size() != 1 || styles.size() != 1 || !others.empty()) {
        return std::unexpected(
            dist.string() +
            " must hold exactly index.html, one assets/*.js and one assets/*.css; found html: " +
            describe(html) + "; scripts: " + describe(scripts) + "; stylesheets: " + describe(styles) +
            "; other files: " + describe(others));
    }
    auto page_file = [&](const std::string& relative, std::string mime) {
        return PageFile{dist / relative, "/" + relative, std::move(mime)};
    };
    return PageFiles{page_file(html[0], "text/html"), page_file(scripts[0], "text/javascript"),
                     page_file(styles[0], "text/css")};
}

// A document that does not load the script and stylesheet beside it is a mix of two builds.
Result<void> check_references(const std::vector<std::uint8_t>& html, const PageFiles& files) {
    std::string_view text(reinterpret_cast<const char*>(html.data()), html.size());
    for (const PageFile* file : {&files.script, &files.style}) {
        if (text.find(file->url_path) == std::string_view::npos) {
            return std::unexpected(files.html.source.string() + " does not refer to " + file->url_path +
                                   "; rebuild the web page");
        }
    }
    return {};
}

// The policy lets exactly one script run, the bundle, by its hash; an inline script or style in the
// document would be blocked in the window without a word, so it is refused here instead.
Result<void> check_nothing_inline(const std::vector<std::uint8_t>& html, const PageFile& file) {
    std::string text(html.begin(), html.end());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    auto refuse = [&](std::string_view what) {
        return std::unexpected(file.source.string() + " holds " + std::string(what) +
                               "; the page may only load its script and stylesheet files");
    };
    for (auto at = text.find("<script"); at != std::string::npos; at = text.find("<script", at + 1)) {
        std::string_view tag = std::string_view(text).substr(at, text.find('>', at) - at);
        if (tag.find(" src=") == std::string_view::npos) {
            return refuse("an inline script");
        }
    }
    if (text.find("<style") != std::string::npos) {
        return refuse("an inline style element");
    }
    if (text.find(" style=") != std::string::npos) {
        return refuse("an inline style attribute");
    }
    return {};
}

Result<std::vector<std::uint8_t>> brotli_compress(const std::vector<std::uint8_t>& input) {
    std::vector<std::uint8_t> output(BrotliEncoderMaxCompressedSize(input.size()) + 16);
    std::size_t size = output.size();
    // Best quality and the largest window of the standard format: the page is compressed once and
    // decompressed on every start, so build time is cheap and bytes are not.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_TEXT, input.size(),
                               input.data(), &size, output.data())) {
        return std::unexpected("brotli compression failed");
    }
    output.resize(size);
    return output;
}

struct ChecksumDeleter {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

// The content-security policy's hash-source form: 'sha256-<base64 of the digest>'.
std::string script_hash_source(const std::vector<std::uint8_t>& script) {
    std::unique_ptr<GChecksum, ChecksumDeleter> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    g_checksum_update(checksum.get(), script.data(), static_cast<gssize>(script.size()));
    std::uint8_t digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum.get(), digest, &digest_size);
    std::unique_ptr<gchar, GFreeDeleter> base64(g_base64_encode(digest, digest_size));
    return "'sha256-" + std::string(base64.get()) + "'";
}

// Paths in a depfile are separated by spaces, so spaces (and the escape character) inside one are escaped.
std::string depfile_path(const fs::path& path) {
    std::string escaped;
    for (char c : fs::absolute(path).lexically_normal().generic_string()) {
        if (c == ' ' || c == '\\' || c == '#') {
            escaped += '\\';
        } else if (c == '$') {
            escaped += '$';
        }
        escaped += c;
    }
    return escaped;
}

std::string c_string(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

struct EncodedFile {
    const PageFile* file;
    std::size_t size;
    std::vector<std::uint8_t> brotli;
};

std::string generate_source(const tools::QualifiedName& function, const std::vector<EncodedFile>& files,
                            const std::string& script_hash) {
    std::string source = "// Generated by embed_page from the built web page. Do not edit.\n"
                         "#include \"shell/config.h\"\n\n#include <cstdint>\n#include <span>\n\n"
                         "namespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        source += "// " + files[i].file->url_path + "\n";
        source += "constexpr char page_file_" + std::to_string(i) + "[] =\n";
        source += tools::byte_literal(files[i].brotli);
        source += "    ;\n\n";
    }
    source += "std::span<const std::uint8_t> bytes_of(const char* data, std::size_t size) {\n"
              "    return {reinterpret_cast<const std::uint8_t*>(data), size};\n}\n\n} // namespace\n\n";
    if (!function.name_space.empty()) {
        source += "namespace " + function.name_space + " {\n\n";
    }
    source += "shell::EmbeddedPage " + function.name + "() {\n    shell::EmbeddedPage page;\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string array = "page_file_" + std::to_string(i);
        source += "    page.files.push_back({" + c_string(files[i].file->url_path) + ", " +
                  c_string(files[i].file->mime) + ", bytes_of(" + array + ", sizeof " + array + " - 1), " +
                  std::to_string(files[i].size) + "});\n";
    }
    source += "    page.script_hash = " + c_string(script_hash) + ";\n    return page;\n}\n";
    if (!function.name_space.empty()) {
        source += "\n} // namespace " + function.name_space + "\n";
    }
    return source;
}

Result<void> run(const fs::path& dist, const std::string& function_name, const fs::path& output,
                 const fs::path& depfile) {
    auto function = tools::split_qualified_name(function_name);
    if (!function) {
        return std::unexpected(function.error());
    }
    auto files = find_page_files(dist);
    if (!files) {
        return std::unexpected(files.error());
    }
    std::vector<EncodedFile> encoded;
    std::string script_hash;
    for (const PageFile* file : {&files->html, &files->script, &files->style}) {
        auto bytes = tools::read_file(file->source);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        if (file == &files->html) {
            if (auto checked = check_references(*bytes, *files); !checked) {
                return checked;
            }
            if (auto checked = check_nothing_inline(*bytes, *file); !checked) {
                return checked;
            }
        }
        if (file == &files->script) {
            script_hash = script_hash_source(*bytes);
        }
        auto brotli = brotli_compress(*bytes);
        if (!brotli) {
            return std::unexpected(brotli.error());
        }
        encoded.push_back({file, bytes->size(), std::move(*brotli)});
    }
    // The same page gives the same source, which is then left as it is: the build compiles and links
    // nothing again for a page that was rebuilt without a change.
    const std::string source = generate_source(*function, encoded, script_hash);
    auto existing = tools::read_file(output);
    if (!existing || !std::ranges::equal(*existing, source, {}, {}, [](char c) { return std::uint8_t(c); })) {
        if (auto written = tools::write_file(output, source); !written) {
            return written;
        }
    }
    std::string deps = depfile_path(output) + ":";
    for (const fs::path& input :
         {dist, dist / "assets", files->html.source, files->script.source, files->style.source}) {
        deps += " \\\n  " + depfile_path(input);
    }
    return tools::write_file(depfile, deps + "\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: embed_page <dist dir> <function name> <output .cpp> <depfile>\n");
        return 2;
    }
    if (auto done = run(argv[1], argv[2], argv[3], argv[4]); !done) {
        std::fprintf(stderr, "embed_page: error: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
