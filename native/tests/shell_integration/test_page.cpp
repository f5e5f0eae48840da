/*
 * Builds the embedded pages that the shell integration tests load. Each file's text is
 * brotli-compressed, and the stream, path and mime type are moved into a store that lasts for the
 * whole process, so the string views and byte spans held by the returned EmbeddedPage stay valid.
 * script_hash_source turns an inline script into the policy's 'sha256-<base64>' source using GLib.
 * scripted_page and common_script give the HTML and JavaScript a test page is made of, with the
 * shared script loaded first.
 */
#include "test_page.h"

#include <brotli/encode.h>
#include <deque>
#include <glib.h>
#include <memory>
#include <stdexcept>

namespace shell_test {

namespace {

// A function-local static deque: appending never moves the earlier elements, and it is never
// cleared, so every view handed out stays valid until the process exits.
std::deque<std::string>& storage() {
    static std::deque<std::string> kept;
    return kept;
}

// Returns a view of the stored copy, not of the argument, which is moved from.
std::string_view keep(std::string text) {
    return storage().emplace_back(std::move(text));
}

std::string brotli(const std::string& content) {
    // Starts from the encoder's worst-case size plus 16 spare bytes so that one call always has
    // room, then shrinks the string to the size the encoder reports.
    std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

} // namespace

shell::EmbeddedPage make_page(const std::vector<PageFile>& files, std::string script_hash) {
    shell::EmbeddedPage page;
    page.script_hash = std::move(script_hash);
    for (const auto& file : files) {
        const std::string_view stream = keep(brotli(file.content));
        // Path and mime type are kept too, because the page holds views and not strings. The last
        // field is the uncompressed length, taken from the original text and not from the stream.
        page.files.push_back({keep(file.path),
                              keep(file.mime),
                              {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()},
                              file.content.size()});
    }
    return page;
}

std::string script_hash_source(std::string_view script) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                      static_cast<gssize>(script.size()));
    guint8 digest[32];
    // The length goes in as the buffer's capacity (32 bytes, a SHA-256 digest) and comes back as
    // the number of bytes written.
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    // g_base64_encode allocates, so the result is copied into the std::string before g_free
    // releases it.
    gchar* base64 = g_base64_encode(digest, length);
    std::string source = std::string("'sha256-") + base64 + "'";
    g_free(base64);
    return source;
}

PageFile common_script() {
    return {"/common.js", "text/javascript", R"js(
const S = window.__SHELL__;
function report(value) {
  return fetch("test://localhost/report", { method: "POST", body: JSON.stringify(value) });
}
async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (e) {
    return { ok: false, value: e };
  }
}
)js"};
}

std::vector<PageFile> scripted_page(const std::string& name, const std::string& script) {
    // The name is placed unescaped in the title and in both paths. For the name "x" the files are
    // "/x.html" and "/x.js". The head lists "/common.js" first, so S and report exist when the
    // page's own script runs.
    const std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + name +
                             "</title><script src=\"/common.js\"></script><script src=\"/" + name +
                             ".js\"></script></head><body></body></html>";
    return {{"/" + name + ".html", "text/html", html}, {"/" + name + ".js", "text/javascript", script}};
}

} // namespace shell_test
