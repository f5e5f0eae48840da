#include "output/files.h"

#include "history/file_ops.h"
#include "output/codec.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <vector>

namespace glintra {

namespace fs = std::filesystem;

namespace {

// --- Pattern ----------------------------------------------------------------------------------

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t cursor = 0;
    for (std::size_t found; (found = text.find(from, cursor)) != std::string::npos;
         cursor = found + from.size()) {
        out.append(text, cursor, found - cursor);
        out.append(to);
    }
    out.append(text, cursor);
    text = std::move(out);
}

// strftime for a format of any length and output of any size. The leading sentinel character tells
// an empty expansion ("%p" in some locales) from one that did not fit.
std::string strftime_piece(const std::string& format, const std::tm& fields) {
    if (format.empty())
        return {};
    const std::string guarded = "\x01" + format;
    // Field widths ("%500Y") make long output possible; past this a group is given up as empty.
    constexpr std::size_t limit = 1 << 20;
    std::vector<char> buffer(format.size() * 4 + 64);
    for (;;) {
        const std::size_t length = std::strftime(buffer.data(), buffer.size(), guarded.c_str(), &fields);
        if (length > 0)
            return std::string(buffer.data() + 1, length - 1);
        if (buffer.size() >= limit)
            return {};
        buffer.resize(buffer.size() * 4);
    }
}

std::string format_group(std::string inner, const std::tm& fields) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> tokens{{
        {"YYYY", "%Y"},
        {"MM", "%m"},
        {"DD", "%d"},
        {"HH", "%H"},
        {"mm", "%M"},
        {"ss", "%S"},
    }};
    for (const auto& [token, conversion] : tokens)
        replace_all(inner, token, conversion);
    // strftime stops at a NUL, so a NUL in the group is kept and the pieces around it formatted apart.
    std::string out;
    std::size_t cursor = 0;
    for (std::size_t nul; (nul = inner.find('\0', cursor)) != std::string::npos; cursor = nul + 1) {
        out += strftime_piece(inner.substr(cursor, nul - cursor), fields);
        out.push_back('\0');
    }
    out += strftime_piece(inner.substr(cursor), fields);
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence text[at, at + length), or none.
std::optional<char32_t> decode_at(std::string_view text, std::size_t at, std::size_t length) {
    const std::string_view sequence = text.substr(at, length);
    if (utf8_lossy(sequence) != sequence)
        return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    char32_t c = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = c << 6 | (byte(i) & 0x3F);
    return c;
}

std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        const auto c = decode_at(text, 0, length);
        if (!c || !is_white_space(*c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const auto c = decode_at(text, start, text.size() - start);
        if (!c || !is_white_space(*c))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// --- Saving -----------------------------------------------------------------------------------

enum class Created { Written, NameTaken };

// Creates the file only if no entry has its name, then writes it whole.
Result<Created> create_exclusively(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0) {
        if (errno == EEXIST)
            return Created::NameTaken;
        return fail(IoError::last());
    }
    UniqueFd fd(raw);
    auto written =
        write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (written && fd.close() != 0)
        written = fail(IoError::last());
    if (!written) {
        // The file is ours alone; a partial image is of no use to anyone.
        ::unlink(path.c_str());
        return std::unexpected(std::move(written.error()));
    }
    return Created::Written;
}

// --- Dialog answers ---------------------------------------------------------------------------

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%XX" becomes the byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The scheme of a URL ("file" of "file:///x"), or none when the text is no URL.
std::optional<std::string_view> url_scheme(std::string_view text) {
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !is_alpha(text[0]))
        return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return text.substr(0, i);
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::string expand_file_name(std::string_view pattern, const LocalDateTime& moment) {
    std::string result;
    std::size_t cursor = 0;
    for (;;) {
        const std::size_t open = pattern.find('{', cursor);
        if (open == std::string_view::npos) {
            result.append(pattern.substr(cursor));
            break;
        }
        result.append(pattern.substr(cursor, open - cursor));
        const std::size_t close = pattern.find('}', open + 1);
        if (close == std::string_view::npos) {
            result.append(pattern.substr(open));
            break;
        }
        result += format_group(std::string(pattern.substr(open + 1, close - open - 1)), moment.fields);
        cursor = close + 1;
    }
    for (char& c : result)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos)
            c = '-';
    return std::string(trim_white_space(result));
}

Result<fs::path> save_to_folder(RgbaView image, const Settings& settings) {
    const fs::path folder(settings.save_folder);
    if (auto made = create_dir_all(folder); !made)
        return std::unexpected(std::move(made.error()));
    const std::string stem = expand_file_name(settings.file_name_pattern, local_now());

    // The extension is the same for every candidate except when the stem is empty: ".jpg" has none
    // and is written as PNG, " (2).jpg" is JPEG. Each format is encoded once, when first needed.
    std::optional<std::vector<std::uint8_t>> encoded[2];
    for (unsigned long n = 1;; ++n) {
        const fs::path candidate = folder / (n == 1 ? fmt::format("{}.{}", stem, settings.format)
                                                    : fmt::format("{} ({}).{}", stem, n, settings.format));
        const ImageFormat format = format_for_path(candidate.native());
        auto& slot = encoded[format == ImageFormat::Png ? 0 : 1];
        if (!slot) {
            auto made = encode_image(image, format, settings.jpg_quality);
            if (!made)
                return std::unexpected(std::move(made.error()));
            slot = std::move(*made);
        }
        // Any entry under the name (a file, a folder, a link) makes the exclusive creation fail, also
        // one that another save made a moment ago: then the next number is tried.
        auto created = create_exclusively(candidate, *slot);
        if (!created)
            return std::unexpected(std::move(created.error()));
        if (*created == Created::Written)
            return candidate;
    }
}

std::string saved_file_name(const fs::path& path) {
    std::string_view text = path.native();
    // Trailing separators and "." components name no file of their own.
    for (;;) {
        while (text.size() > 1 && text.ends_with('/'))
            text.remove_suffix(1);
        if (text == "." || text.ends_with("/.")) {
            text.remove_suffix(1);
            if (text.empty())
                return {};
            continue;
        }
        break;
    }
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "..")
        return {};
    return utf8_lossy(name);
}

std::string saved_toast_text(const fs::path& path) {
    return fmt::format("Saved {}", saved_file_name(path));
}

SaveDialogRequest save_dialog_request(const Settings& settings, const LocalDateTime& moment) {
    return SaveDialogRequest{
        .starting_folder = settings.save_folder,
        .default_name =
            fmt::format("{}.{}", expand_file_name(settings.file_name_pattern, moment), settings.format),
        .filters = {{"PNG image", {"png"}}, {"JPEG image", {"jpg", "jpeg"}}},
    };
}

Result<fs::path> dialog_answer_path(std::string_view answer) {
    static constexpr std::string_view not_a_path = "URL is not a valid path";
    const auto scheme = url_scheme(answer);
    if (!scheme)
        return fs::path(answer);
    if (!equals_ascii_nocase(*scheme, "file"))
        return fail(std::string(not_a_path));

    std::string_view rest = answer.substr(scheme->size() + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !equals_ascii_nocase(host, "localhost"))
            return fail(std::string(not_a_path));
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    std::string path = percent_decode(rest);
    if (!path.starts_with('/'))
        path.insert(path.begin(), '/');
    if (path.find('\0') != std::string::npos)
        return fail(std::string(not_a_path));
    return fs::path(std::move(path));
}

fs::path with_default_extension(fs::path chosen, std::string_view format) {
    const std::string& text = chosen.native();
    const std::size_t slash = text.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return chosen;
    if (name.find('.', 1) != std::string_view::npos)
        return chosen;
    chosen += ".";
    chosen += std::string(format);
    return chosen;
}

Result<std::optional<fs::path>> save_with_dialog(RgbaView image, const Settings& settings,
                                                 const SaveAsSteps& steps) {
    auto answer = steps.ask(save_dialog_request(settings, local_now()));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    if (!*answer)
        return std::nullopt;

    auto chosen = dialog_answer_path(**answer);
    if (!chosen)
        return std::unexpected(std::move(chosen.error()));
    const fs::path path = with_default_extension(std::move(*chosen), settings.format);

    if (auto written = steps.write(image, path, settings.jpg_quality); !written)
        return std::unexpected(std::move(written.error()));
    if (auto recorded = steps.record(path, image.width, image.height); !recorded)
        return std::unexpected(std::move(recorded.error()));
    steps.toast(saved_toast_text(path));
    return path;
}

} // namespace glintra
