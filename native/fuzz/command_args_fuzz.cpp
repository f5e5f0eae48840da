// Any bytes as the body of a page command: the first byte picks the command, the second whether
// the body comes as raw bytes or as JSON, as the shell's transport hands it over. Every argument is
// read or refused with the page's "invalid args" text; a settings record that is read survives its
// sanitising and its written form.
#include "app/command_args.h"
#include "core/settings.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <iterator>
#include <utility>

using fuzz::require;

namespace {

void require_refusal(const glintra::AppError& error, std::string_view key, std::string_view command) {
    const std::string text = glintra::app_error_text(error);
    require(text.starts_with("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                             "`: "));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    shell::CommandBody body;
    if (data[1] & 1) {
        body = shell::Bytes(data + 2, data + size);
    } else {
        shell::Json parsed = shell::Json::parse(data + 2, data + size, nullptr, false);
        if (parsed.is_discarded())
            return 0; // the transport refuses it before any command sees it
        body = std::move(parsed);
    }

    // The commands whose one argument is a text, and the key it has.
    static constexpr std::pair<std::string_view, std::string_view> text_arguments[] = {
        {"copy_text", "text"},       {"delete_history_item", "id"}, {"reveal_in_folder", "id"},
        {"open_history_item", "id"}, {"copy_history_item", "id"},   {"pin_action", "action"},
    };
    const std::size_t pick = data[0] % (3 + std::size(text_arguments));
    if (pick == 0) {
        if (auto focus = glintra::flag_argument(body, "overlay_ready", "focus"); !focus)
            require_refusal(focus.error(), "focus", "overlay_ready");
    } else if (pick == 1) {
        if (auto args = glintra::start_capture_args(body); !args) {
            const std::string text = glintra::app_error_text(args.error());
            require(text.starts_with("invalid args `mode` for command `start_capture`: ") ||
                    text.starts_with("invalid args `delayS` for command `start_capture`: "));
        } else {
            require(static_cast<std::size_t>(args->mode) < glintra::capture_mode_names.size());
        }
    } else if (pick == 2) {
        if (auto settings = glintra::settings_argument(body); !settings) {
            require_refusal(settings.error(), "settings", "set_settings");
        } else {
            const glintra::Settings clean = glintra::sanitize_settings(*settings);
            const auto reread = shell::Json::parse(glintra::serialize_settings(clean), nullptr, false);
            require(!reread.is_discarded());
            require(glintra::decode_settings(reread).value() == clean);
        }
    } else {
        const auto [command, key] = text_arguments[pick - 3];
        if (auto text = glintra::text_argument(body, command, key); !text)
            require_refusal(text.error(), key, command);
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The default folder must not depend on the machine the fuzzer runs on.
    setenv("HOME", "/home/fuzz", 1);
    return 0;
}
