/*
 * Checks the app's configuration against the page it serves. The first test scans the page's
 * TypeScript sources for command strings. It requires each one to be granted, the granted list to
 * hold no repeats, and a fixed set of commands to stay refused. The second test pins the product
 * name, a three-part numeric version, the exact content security policy built from the
 * configuration, and the byte size of the window icon.
 */
#include "app/config.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>

namespace glintra {
namespace {

// The shell commands the page's sources name ("plugin:<set>|<command>").
std::set<std::string> commands_the_page_calls() {
    // Matches a set name of lowercase letters, '_' or '-', then '|' and a command of lowercase
    // letters or '_'. For example, it finds plugin:dialog|open anywhere inside a quoted string.
    static const std::regex command(R"(plugin:[a-z_-]+\|[a-z_]+)");
    std::set<std::string> found;
    // GLINTRA_PAGE_SOURCES is a folder path given at build time. The walk descends into every
    // subfolder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(GLINTRA_PAGE_SOURCES)) {
        const auto extension = entry.path().extension();
        // Only regular files ending in .ts or .tsx are read, so a folder with such a name is
        // skipped by the file check.
        if (!entry.is_regular_file() || (extension != ".ts" && extension != ".tsx"))
            continue;
        std::ifstream in(entry.path());
        // Reads the whole file into one string so a match may lie anywhere, even across line
        // breaks in the text.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), command), end; it != end; ++it)
            found.insert(it->str());
    }
    return found;
}

TEST(AppConfig, GrantsThePageTheShellCommandsItCallsAndNoneThatActOnOthers) {
    const auto config = app_context();
    const std::set<std::string> granted(config.allowed_commands.begin(), config.allowed_commands.end());
    // Building the set drops repeats, so a set smaller than the list means some command is listed
    // twice.
    EXPECT_EQ(granted.size(), config.allowed_commands.size()) << "no command is listed twice";
    const auto called = commands_the_page_calls();
    // An empty scan would pass the containment loop below without checking anything, so it fails
    // on its own, for instance when the source folder path is wrong.
    EXPECT_FALSE(called.empty()) << "no shell command found in " << GLINTRA_PAGE_SOURCES;
    for (const auto& used : called)
        EXPECT_TRUE(granted.contains(used)) << used;
    // These commands are refused by name, whether or not the scan found them, so a grant added for
    // them fails even when no page source calls them.
    for (const char* refused :
         {"plugin:window|create", "plugin:window|show", "plugin:window|set_position", "plugin:app|exit",
          "plugin:dialog|save", "plugin:dialog|message", "plugin:store|set", "plugin:notification|notify",
          "plugin:global-shortcut|register", "plugin:autostart|enable", "plugin:fs|read_file"}) {
        EXPECT_FALSE(granted.contains(refused)) << refused;
    }
}

TEST(AppConfig, PolicyAdmitsTheProgramsSchemesAndTheScriptHash) {
    const auto config = app_context();
    EXPECT_EQ(config.product_name, "Glintra");
    // What the package and the about texts carry: numbers a package manager can order.
    EXPECT_TRUE(std::regex_match(config.version, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)"))) << config.version;
    // The expected text is built from the configuration's own script hash, so the check pins every
    // other part of the policy and that the hash appears in script-src alone.
    const std::string policy = shell::content_security_policy(config);
    // The hash must already carry its leading quote and sha256- prefix, since the policy is
    // expected to hold it verbatim.
    EXPECT_TRUE(config.page.script_hash.starts_with("'sha256-"));
    EXPECT_EQ(policy, "default-src 'self' ipc: http://ipc.localhost; "
                      "img-src 'self' data: blob: gln: http://gln.localhost; "
                      "style-src 'self' 'unsafe-inline'; "
                      "script-src 'self' " +
                          config.page.script_hash +
                          "; "
                          "connect-src 'self' ipc: http://ipc.localhost gln: http://gln.localhost");
    // 32 by 32 pixels at 4 bytes each for RGBA gives 4096 bytes.
    EXPECT_EQ(config.window_icon_rgba.size(), 32u * 32u * 4u);
}

} // namespace
} // namespace glintra
