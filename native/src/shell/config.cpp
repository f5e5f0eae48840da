/*
 * Joins the configured directives into one policy text, directives separated by "; " and sources
 * by a space.
 */
#include "shell/config.h"

namespace shell {

std::string content_security_policy(const Config& config) {
    std::string policy;
    for (const auto& directive : config.csp) {
        if (!policy.empty())
            policy += "; ";
        policy += directive.name;
        for (const auto& source : directive.sources)
            policy += " " + source;
        // The hash follows script-src's own sources; an empty hash adds nothing.
        if (directive.name == "script-src" && !config.page.script_hash.empty())
            policy += " " + config.page.script_hash;
    }
    return policy;
}

} // namespace shell
