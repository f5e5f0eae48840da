/*
 * Reads start_capture's mode and optional delay, and the single text or flag arguments of other
 * commands, from a command body, turning the shell's decoding failures into the program's errors.
 * Each reader checks its arguments in order and stops at the first failure, so a body with a bad
 * mode never has its delay read.
 */
#include "app/command_args.h"

namespace glintra {

namespace {

// Argument failures carry the shell's texts; they reach the page as they are.
template <class T> Result<T> argument(shell::Result<T> r) {
    // The shell error's text is moved into fail unchanged, so the page sees the shell's wording.
    if (!r)
        return fail(std::move(r.error().text));
    return std::move(*r);
}

} // namespace

shell::Result<CaptureMode> parse_capture_mode(const shell::Json& value) {
    auto index = shell::decode_variant(value, capture_mode_names, "enum CaptureMode");
    if (!index)
        return std::unexpected(index.error());
    return static_cast<CaptureMode>(*index);
}

shell::Result<std::uint8_t> parse_delay_seconds(const shell::Json* value) {
    // A missing key arrives as a null pointer; both that and an explicit JSON null mean no delay.
    if (!value || value->is_null())
        return std::uint8_t{0};
    return shell::decode_unsigned<std::uint8_t>(*value);
}

Result<StartCaptureArgs> start_capture_args(const shell::CommandBody& body) {
    constexpr std::string_view command = "start_capture";
    auto mode = argument(shell::decode_argument(body, command, "mode", parse_capture_mode));
    if (!mode)
        return fail(mode.error());
    auto found = shell::find_argument(body, command, "delayS");
    // Both finding delayS and decoding it fail with a bare message, which is wrapped here with the
    // key and the command's name.
    if (!found)
        return fail(shell::invalid_args("delayS", command, found.error().text));
    auto delay = parse_delay_seconds(*found);
    if (!delay)
        return fail(shell::invalid_args("delayS", command, delay.error().text));
    return StartCaptureArgs{*mode, *delay};
}

Result<std::string> text_argument(const shell::CommandBody& body, std::string_view command,
                                  std::string_view key) {
    return argument(shell::decode_argument(body, command, key, shell::decode_string));
}

Result<bool> flag_argument(const shell::CommandBody& body, std::string_view command, std::string_view key) {
    return argument(shell::decode_argument(body, command, key, shell::decode_bool));
}

} // namespace glintra
