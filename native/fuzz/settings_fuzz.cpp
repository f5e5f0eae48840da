// Any bytes: parsed as JSON, described, decoded as settings; a record that decodes must survive its
// own written and stored forms unchanged, and sanitising must leave every field within its rules.
#include "core/settings.h"
#include "fuzz_support.h"
#include "shell/json_decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using fuzz::require;

namespace {

bool sane(const glintra::Settings& s) {
    return s.jpg_quality >= 10 && s.jpg_quality <= 100 && s.default_stroke >= 1 && s.default_stroke <= 32 &&
           (s.format == "png" || s.format == "jpg") &&
           (s.after_capture_default == "none" || s.after_capture_default == "copy" ||
            s.after_capture_default == "save") &&
           !glintra::is_blank(s.file_name_pattern);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The default folder must not depend on the machine the fuzzer runs on.
    setenv("HOME", "/home/fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = shell::Json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    require(!shell::describe_json(json).empty());

    auto decoded = glintra::decode_settings(json);
    if (!decoded) {
        require(!glintra::app_error_text(decoded.error()).empty());
        return 0;
    }
    const glintra::Settings& record = *decoded;

    // The written form and the stored form both read back as the same record.
    const std::string written = glintra::serialize_settings(record);
    const auto reread = shell::Json::parse(written, nullptr, false);
    require(!reread.is_discarded());
    require(glintra::decode_settings(reread).value() == record);
    require(glintra::decode_settings(glintra::stored_settings(record)).value() == record);

    const glintra::Settings clean = glintra::sanitize_settings(record);
    require(sane(clean));
    require(glintra::sanitize_settings(clean) == clean);
    return 0;
}
