#include "app/config.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace glintra {
namespace {

TEST(AppConfig, GrantsThePageExactlyItsShellCommands) {
    const auto config = app_context();
    const std::set<std::string> granted(config.allowed_commands.begin(), config.allowed_commands.end());
    EXPECT_EQ(granted.size(), config.allowed_commands.size()) << "no command is listed twice";
    EXPECT_EQ(granted.size(), 99u);
    for (const char* used :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:window|set_size",
          "plugin:window|start_dragging", "plugin:window|destroy", "plugin:dialog|open", "plugin:log|log"}) {
        EXPECT_TRUE(granted.contains(used)) << used;
    }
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
    EXPECT_EQ(config.version, "0.1.0");
    const std::string policy = shell::content_security_policy(config);
    EXPECT_TRUE(config.page.script_hash.starts_with("'sha256-"));
    EXPECT_EQ(policy, "default-src 'self' ipc: http://ipc.localhost; "
                      "img-src 'self' data: blob: gln: http://gln.localhost; "
                      "style-src 'self' 'unsafe-inline'; "
                      "script-src 'self' " +
                          config.page.script_hash +
                          "; "
                          "connect-src 'self' ipc: http://ipc.localhost gln: http://gln.localhost");
    EXPECT_EQ(config.window_icon_rgba.size(), 32u * 32u * 4u);
}

} // namespace
} // namespace glintra
