/*
 * Turns raw property bytes from X clients and the server into values the facility can use: UTF-8
 * text with bad sequences replaced, an application name from WM_CLASS, one integer from an
 * XSETTINGS blob, a scale factor, a window's visible rectangle and a monitor order. valid_utf8
 * walks the text with valid_sequence. xsettings_integer walks the blob with Reader, a
 * bounds-checked cursor that reads either byte order. No function keeps state between calls.
 */
#include "capture/x11_decode.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace glintra::x11 {

namespace {

// The bytes valid_utf8 appends in place of each byte that starts no valid sequence.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t valid_sequence(std::string_view s) {
    // `s` must not be empty, since byte(0) is read unchecked; valid_utf8 only calls this while
    // text is left. Lead bytes 0x80 to 0xC1 and 0xF5 and above reach the final else and return 0.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead == 0xE0)
        length = 3, low = 0xA0; // no overlong forms
    else if (lead >= 0xE1 && lead <= 0xEC)
        length = 3;
    else if (lead == 0xED)
        length = 3, high = 0x9F; // no surrogates
    else if (lead >= 0xEE && lead <= 0xEF)
        length = 3;
    else if (lead == 0xF0)
        length = 4, low = 0x90; // no overlong forms
    else if (lead >= 0xF1 && lead <= 0xF3)
        length = 4;
    else if (lead == 0xF4)
        length = 4, high = 0x8F; // nothing above U+10FFFF
    else
        return 0;
    // A sequence cut off by the end of the text counts as invalid, and valid_utf8 then replaces
    // only its lead byte and retries from the next one. A trailing "\xE2\x82" therefore gives two
    // replacements: 0xE2 wants 3 bytes but has 2, and 0x82 is no lead byte.
    if (s.size() < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

// A cursor over a byte span. Each read first checks what is left; on a shortfall it returns false
// or nothing and leaves the offset where it was, so the caller can give up at the first failed
// read.
class Reader {
  public:
    Reader(std::span<const std::uint8_t> data, bool msb_first) : data_(data), msb_first_(msb_first) {}

    bool skip(std::size_t n) {
        // offset_ only grows after this check passes, so it never exceeds the size and the
        // subtraction cannot wrap.
        if (data_.size() - offset_ < n)
            return false;
        offset_ += n;
        return true;
    }
    std::optional<std::uint32_t> card(std::size_t bytes) {
        if (data_.size() - offset_ < bytes)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            // Bytes 01 02 read with msb_first false take index 1 then 0, giving 0x0201; with
            // msb_first true they give 0x0102. Callers ask for at most 4 bytes, so the value fits.
            const std::size_t at = msb_first_ ? offset_ + i : offset_ + bytes - 1 - i;
            value = (value << 8) | data_[at];
        }
        offset_ += bytes;
        return value;
    }
    std::optional<std::string_view> text(std::size_t length) {
        if (data_.size() - offset_ < length)
            return std::nullopt;
        // The view points into the caller's span and is only valid while that data lives.
        std::string_view out(reinterpret_cast<const char*>(data_.data()) + offset_, length);
        offset_ += length;
        return out;
    }

  private:
    std::span<const std::uint8_t> data_;
    bool msb_first_;
    std::size_t offset_ = 0;
};

// Bytes needed to reach the next multiple of 4: 5 gives 3, 8 gives 0.
std::size_t padding(std::size_t n) {
    return (4 - n % 4) % 4;
}

} // namespace

// Valid sequences are copied whole and each bad byte becomes one replacement; an empty text gives
// an empty string.
std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = valid_sequence(text);
        if (n == 0) {
            out += replacement;
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // The two-byte form of code points 0x80 to 0xFF: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9
            // (0x80 | 0x29).
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::optional<std::string> wm_class_app_name(std::string_view value) {
    // With no NUL, npos makes the instance the whole value and leaves klass empty, so the instance
    // is returned; "a\0" likewise gives "a".
    const std::size_t end_of_instance = value.find('\0');
    const std::string_view instance = value.substr(0, end_of_instance);
    std::string_view klass;
    if (end_of_instance != std::string_view::npos) {
        klass = value.substr(end_of_instance + 1);
        klass = klass.substr(0, klass.find('\0'));
    }
    if (!klass.empty())
        return valid_utf8(klass);
    if (!instance.empty())
        return valid_utf8(instance);
    return std::nullopt;
}

std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> value, std::string_view name) {
    // The first byte is the byte order: 0 reads LSB first, 1 MSB first, and any other value is
    // malformed.
    if (value.empty() || value[0] > 1)
        return std::nullopt;
    Reader in(value, value[0] == 1);
    if (!in.skip(4) || !in.card(4))
        return std::nullopt; // byte order, padding, serial
    const auto count = in.card(4);
    if (!count)
        return std::nullopt;
    // The count comes from the data; a count larger than the entries present ends in a failed read
    // and nothing. The first setting bearing the name decides the answer.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = in.card(1);
        if (!type || !in.skip(1))
            return std::nullopt;
        const auto name_length = in.card(2);
        if (!name_length)
            return std::nullopt;
        const auto setting = in.text(*name_length);
        if (!setting || !in.skip(padding(*name_length)) || !in.skip(4))
            return std::nullopt; // + last serial
        switch (*type) {
        case 0: { // integer
            const auto number = in.card(4);
            if (!number)
                return std::nullopt;
            if (*setting == name)
                return static_cast<std::int32_t>(*number);
            break;
        }
        case 1: { // string
            const auto length = in.card(4);
            if (!length || !in.skip(*length) || !in.skip(padding(*length)))
                return std::nullopt;
            // A match of another type ends the search with nothing rather than looking for a later
            // integer of that name.
            if (*setting == name)
                return std::nullopt;
            break;
        }
        case 2: // colour: four 16-bit channels
            if (!in.skip(8))
                return std::nullopt;
            if (*setting == name)
                return std::nullopt;
            break;
        default:
            return std::nullopt; // an unknown type has an unknown size: nothing after it can be read
        }
    }
    return std::nullopt;
}

double resolve_scale(std::optional<double> forced, const char* gdk_scale_env,
                     std::optional<std::int32_t> xsetting) {
    // A forced scale of zero or below is ignored.
    if (forced && *forced > 0)
        return *forced;
    if (gdk_scale_env) {
        // Like the toolkit, a set but unusable GDK_SCALE pins the scale at 1 rather than deferring
        // to the desktop setting, so windows and frames keep agreeing.
        long value = 0;
        const char* end = gdk_scale_env + std::strlen(gdk_scale_env);
        // from_chars takes leading digits only and leaves value at 0 when there are none or on
        // overflow. So "2" and "2.5" give 2, while "abc", "-1", " 2" or "" give 1.
        std::from_chars(gdk_scale_env, end, value);
        return value > 0 ? static_cast<double>(value) : 1.0;
    }
    if (xsetting && *xsetting > 0)
        return static_cast<double>(*xsetting);
    return 1.0;
}

ScreenRect visible_window_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                               const std::optional<Extents>& decorations,
                               const std::optional<Extents>& shadow) {
    const Extents grow = decorations.value_or(Extents{});
    const Extents shrink = shadow.value_or(Extents{});
    // The 64-bit sums keep extents near UINT32_MAX from wrapping, and the clamps fit the results
    // back. A client at (100, 50) of 800×600 with decorations 5, 5, 30, 5 and no shadow gives (95,
    // 20) and 810×635. A shadow of 20 on every side with no decorations gives (120, 70) and
    // 760×560.
    const auto left = std::int64_t{grow[0]} - shrink[0];
    const auto right = std::int64_t{grow[1]} - shrink[1];
    const auto top = std::int64_t{grow[2]} - shrink[2];
    const auto bottom = std::int64_t{grow[3]} - shrink[3];
    // A shadow wider than the window makes a negative size, which becomes 0.
    const auto clamp_size = [](std::int64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX));
    };
    const auto clamp_position = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return ScreenRect{clamp_position(x - left), clamp_position(y - top), clamp_size(width + left + right),
                      clamp_size(height + top + bottom)};
}

void order_monitors(std::vector<MonitorInfo>& monitors) {
    // stable_sort keeps monitors with equal x and y in the order they were given.
    std::stable_sort(monitors.begin(), monitors.end(), [](const MonitorInfo& a, const MonitorInfo& b) {
        if (a.rect.x != b.rect.x)
            return a.rect.x < b.rect.x;
        return a.rect.y < b.rect.y;
    });
}

} // namespace glintra::x11
