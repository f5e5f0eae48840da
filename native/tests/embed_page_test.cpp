// The page embedding tool, run by the build on a small fixture page (data/embed_page) and, for the
// folders it must refuse, run here on folders made for each case.
#include "shell/config.h"
#include "test_support.h"

#include <brotli/decode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fixture {
// Defined by the source the build generates with the embedding tool from the fixture page; the
// tests compare it with the fixture's files on disk.
shell::EmbeddedPage embedded_page();
}

namespace fs = std::filesystem;

namespace {

// GLINTRA_TEST_DATA is a folder path given at build time.
const fs::path fixture_dir = fs::path(GLINTRA_TEST_DATA) / "embed_page";

// Deleter that lets unique_ptr free GLib-allocated memory with g_free.
template <typename T> struct GFree {
    void operator()(T* p) const { g_free(p); }
};

// Returns the SHA-256 digest of bytes as standard base64, the text a content security policy hash
// source carries after 'sha256-.
std::string sha256_base64(const std::string& bytes) {
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                    g_checksum_free);
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    guint8 digest[32];
    // In-out: the buffer's size going in, the digest's length coming out.
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum.get(), digest, &length);
    std::unique_ptr<gchar, GFree<gchar>> text(g_base64_encode(digest, length));
    // Copies into a std::string before text frees the GLib buffer at the end of the scope.
    return text.get();
}

TEST(EmbeddedPage, ListsTheDocumentThenTheScriptThenTheStylesheet) {
    const shell::EmbeddedPage page = fixture::embedded_page();
    struct Expected {
        std::string_view path, mime;
    };
    const Expected expected[] = {
        {"/index.html", "text/html"},
        {"/assets/index-Fx7_q2Ab.js", "text/javascript"},
        {"/assets/index-C0ss9Zed.css", "text/css"},
    };
    // ASSERT on the count so the loop never indexes past the three expected entries.
    ASSERT_EQ(page.files.size(), std::size(expected));
    for (std::size_t i = 0; i < page.files.size(); ++i) {
        EXPECT_EQ(page.files[i].path, expected[i].path);
        EXPECT_EQ(page.files[i].mime, expected[i].mime);
    }
}

TEST(EmbeddedPage, EveryFileDecompressesToTheBytesOnDisk) {
    for (const shell::EmbeddedFile& file : fixture::embedded_page().files) {
        SCOPED_TRACE(std::string(file.path));
        // Embedded paths start with '/'; substr(1) makes them relative to the fixture folder, so
        // /index.html becomes index.html.
        const std::string original = test_support::read_file(fixture_dir / std::string(file.path.substr(1)));
        // An empty fixture file would let a decoder that yields nothing pass the comparison.
        ASSERT_FALSE(original.empty());
        EXPECT_EQ(file.size, original.size());
        // One byte of room beyond the recorded size shows a stream that decodes to more than it claims.
        std::string decoded(file.size + 1, '\0');
        // In-out: the room available going in, the number of bytes written coming out.
        std::size_t decoded_size = decoded.size();
        ASSERT_EQ(BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded_size,
                                          reinterpret_cast<std::uint8_t*>(decoded.data())),
                  BROTLI_DECODER_RESULT_SUCCESS);
        // Trims to what the decoder wrote, so a stream decoding to fewer bytes also fails the
        // comparison.
        decoded.resize(decoded_size);
        EXPECT_EQ(decoded, original);
    }
}

TEST(EmbeddedPage, ScriptHashIsTheScriptsSha256InHashSourceForm) {
    const shell::EmbeddedPage page = fixture::embedded_page();
    const std::string script = test_support::read_file(fixture_dir / "assets/index-Fx7_q2Ab.js");
    // The expected text includes the surrounding single quotes a policy hash source needs.
    EXPECT_EQ(page.script_hash, "'sha256-" + sha256_base64(script) + "'");
    // A hash of the document or the stylesheet would be a different, useless value.
    EXPECT_NE(page.script_hash,
              "'sha256-" + sha256_base64(test_support::read_file(fixture_dir / "index.html")) + "'");
}

// Runs the tool on a folder built from `files` (relative path → content) in a temporary directory.
class EmbedPageTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // Creates a fresh folder with a unique suffix in place of XXXXXX; a null result means
        // creation failed.
        std::unique_ptr<gchar, GFree<gchar>> dir(g_dir_make_tmp("embed_page_XXXXXX", nullptr));
        ASSERT_TRUE(dir);
        root_ = dir.get();
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }

    // Writes each file under root/dist, making its folders. Another call overwrites only the named
    // files and keeps the rest, which the rewrite test relies on.
    void make_page(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [relative, content] : files) {
            fs::path path = root_ / "dist" / relative;
            fs::create_directories(path.parent_path());
            // Binary mode writes the content byte for byte; the temporary stream flushes and
            // closes at the end of the statement.
            std::ofstream(path, std::ios::binary) << content;
        }
    }

    struct Run {
        int status = -1;
        std::string errors;
    };

    Run run_tool(const std::string& function = "test::page") {
        const std::string dist = (root_ / "dist").string(), out = output().string(), dep = depfile().string();
        // Arguments in order: page folder, function to generate, output source, depfile; the list
        // ends with nullptr as g_spawn_sync requires.
        const char* argv[] = {EMBED_PAGE_TOOL, dist.c_str(), function.c_str(),
                              out.c_str(),     dep.c_str(),  nullptr};
        gchar* errors = nullptr;
        gint status = -1;
        GError* error = nullptr;
        Run run;
        // Without a search-path flag, EMBED_PAGE_TOOL must be a path. Standard output is
        // discarded, standard error is collected, and the call returns when the tool exits.
        bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                    nullptr, nullptr, nullptr, &errors, &status, &error);
        // Owns the error text from here, so each return path frees it.
        std::unique_ptr<gchar, GFree<gchar>> owned_errors(errors);
        if (!spawned) {
            ADD_FAILURE() << "cannot start " << EMBED_PAGE_TOOL << ": " << error->message;
            g_error_free(error);
            return run;
        }
        // A tool ended by a signal reports -1, so it can pass neither as success nor as the
        // refusal status 1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.errors = errors ? errors : "";
        return run;
    }

    fs::path output() const { return root_ / "page.cpp"; }
    fs::path depfile() const { return root_ / "page.d"; }

    fs::path root_;
};

// A document loading one module script and one stylesheet from /assets, with nothing inline, which
// the tool accepts when both named files exist.
const std::string good_html = R"(<script type="module" crossorigin src="/assets/index-A1.js"></script>)"
                              R"(<link rel="stylesheet" crossorigin href="/assets/index-B2.css">)";

TEST_F(EmbedPageTool, AcceptsAPageOfThreeFilesAndNamesThemInTheDepfile) {
    make_page({{"index.html", good_html}, {"assets/index-A1.js", "x()"}, {"assets/index-B2.css", ""}});
    const Run run = run_tool("a::b::page");
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string source = test_support::read_file(output());
    // The name a::b::page becomes namespace a::b holding a function page.
    EXPECT_NE(source.find("namespace a::b {"), std::string::npos);
    EXPECT_NE(source.find("shell::EmbeddedPage page()"), std::string::npos);
    const std::string deps = test_support::read_file(depfile());
    // rfind at position 0 checks that the depfile starts with the absolute output path and a
    // colon, the target of a make rule.
    EXPECT_EQ(deps.rfind(fs::absolute(output()).string() + ":", 0), 0u) << deps;
    // The assets folder is also listed as an input; the trailing space keeps it from matching the
    // file paths that begin with it.
    for (const char* input :
         {"dist/index.html", "dist/assets/index-A1.js", "dist/assets/index-B2.css", "dist/assets "}) {
        EXPECT_NE(deps.find((root_ / input).string()), std::string::npos) << input << " in\n" << deps;
    }
}

// The build compiles and links the page's source again only when it is written.
TEST_F(EmbedPageTool, WritesTheSourceAgainOnlyWhenThePageChanged) {
    make_page({{"index.html", good_html}, {"assets/index-A1.js", "x()"}, {"assets/index-B2.css", ""}});
    ASSERT_EQ(run_tool().status, 0);
    const std::string first = test_support::read_file(output());
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Backdates the output by an hour, so an unchanged time after the next run shows the file was
    // not rewritten, even if both runs fall in one clock tick.
    fs::last_write_time(output(), long_ago);

    // Rewrites only the script with the same content; the document and stylesheet stay from the
    // first call.
    make_page({{"assets/index-A1.js", "x()"}}); // the same page, written again
    ASSERT_EQ(run_tool().status, 0);
    EXPECT_EQ(fs::last_write_time(output()), long_ago);

    make_page({{"assets/index-A1.js", "y()"}});
    ASSERT_EQ(run_tool().status, 0);
    EXPECT_GT(fs::last_write_time(output()), long_ago);
    EXPECT_NE(test_support::read_file(output()), first);
}

TEST_F(EmbedPageTool, RefusesAnythingButOneDocumentScriptAndStylesheet) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* message;
    };
    const std::string script = "assets/index-A1.js", style = "assets/index-B2.css";
    // Every case must fail with status 1 and a message naming the problem. The document of another
    // build refers to A1 while only A2 exists, and with no files no dist folder is made at all.
    const Case cases[] = {
        {"no stylesheet", {{"index.html", good_html}, {script, "x()"}}, "stylesheets: none"},
        {"no document", {{script, "x()"}, {style, "a{}"}}, "found html: none"},
        {"document under another name",
         {{"main.html", good_html}, {script, "x()"}, {style, "a{}"}},
         "other files: main.html"},
        {"two scripts",
         {{"index.html", good_html}, {script, "x()"}, {"assets/index-Z9.js", "y()"}, {style, "a{}"}},
         "scripts: assets/index-A1.js, assets/index-Z9.js"},
        {"a favicon beside the page",
         {{"index.html", good_html}, {script, "x()"}, {style, "a{}"}, {"favicon.ico", "icon"}},
         "other files: favicon.ico"},
        {"script outside assets",
         {{"index.html", good_html}, {"index-A1.js", "x()"}, {style, "a{}"}},
         "scripts: none"},
        {"script in a deeper folder",
         {{"index.html", good_html}, {"assets/js/index-A1.js", "x()"}, {style, "a{}"}},
         "scripts: none"},
        {"document of another build",
         {{"index.html", good_html}, {"assets/index-A2.js", "x()"}, {style, "a{}"}},
         "does not refer to /assets/index-A2.js"},
        {"no folder at all", {}, "is not a folder"},
        {"inline script",
         {{"index.html", good_html + "<SCRIPT type=\"module\">boot()</SCRIPT>"},
          {script, "x()"},
          {style, "a{}"}},
         "holds an inline script"},
        {"inline style element",
         {{"index.html", good_html + "<style>a{}</style>"}, {script, "x()"}, {style, "a{}"}},
         "holds an inline style element"},
        {"inline style attribute",
         {{"index.html", good_html + "<div id=\"root\" style=\"margin:0\"></div>"},
          {script, "x()"},
          {style, "a{}"}},
         "holds an inline style attribute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no dist folder and no output, so files from an earlier case can't
        // join this one, and a leftover output can't fail the existence check.
        fs::remove_all(root_ / "dist");
        fs::remove(output());
        make_page(c.files);
        const Run run = run_tool();
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        // A refused page leaves no generated source behind.
        EXPECT_FALSE(fs::exists(output()));
    }
}

TEST_F(EmbedPageTool, RefusesAFunctionNameThatIsNotCpp) {
    make_page({{"index.html", good_html}, {"assets/index-A1.js", "x()"}, {"assets/index-B2.css", ""}});
    // Refused: empty, a leading digit, a trailing or leading ::, a single colon, a hyphen and an
    // empty part between separators.
    for (const char* name : {"", "1page", "glintra::", "::page", "a:b", "glintra::embedded-page", "a::::b"}) {
        SCOPED_TRACE(name);
        const Run run = run_tool(name);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("not a C++ function name"), std::string::npos) << run.errors;
    }
}

} // namespace
