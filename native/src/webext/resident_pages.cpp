#include "webext/resident_pages.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <malloc.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>

namespace shell {
namespace {

// One mapping of /proc/self/smaps: its header line and the fields read so far.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool read_only_private_file = false;
    std::size_t resident_kib = 0;
    bool written = true; // until its Anonymous field says no page is the process's own copy
    bool locked = false;
};

bool parse_hex(std::string_view text, std::uintptr_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size();
}

std::size_t parse_kib(std::string_view value) {
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    std::size_t kib = 0;
    std::from_chars(value.data(), value.data() + value.size(), kib);
    return kib;
}

// A shared object's name: "libfoo.so", "libfoo.so.1.2". Only these are dropped: the loader maps a
// library once and keeps it, while a data file may be unmapped by another thread, and its addresses
// given to fresh memory that thread writes, between the listing and the drop.
bool names_shared_object(std::string_view path) {
    const auto name = path.substr(path.rfind('/') + 1);
    for (auto at = name.find(".so"); at != std::string_view::npos; at = name.find(".so", at + 1)) {
        const auto rest = name.substr(at + 3);
        if (rest.empty() || rest.front() == '.')
            return true;
    }
    return false;
}

// "start-end perms offset device inode path": a file mapping has a non-zero inode and a path.
bool parse_header(std::string_view line, Mapping& mapping) {
    auto next = [&line] {
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        const auto field = line.substr(0, line.find(' '));
        line.remove_prefix(field.size());
        return field;
    };
    const auto range = next();
    const auto dash = range.find('-');
    if (dash == std::string_view::npos || !parse_hex(range.substr(0, dash), mapping.start) ||
        !parse_hex(range.substr(dash + 1), mapping.end))
        return false;
    const auto perms = next();
    next(); // offset
    next(); // device
    const auto inode = next();
    const auto path = next();
    mapping.read_only_private_file = perms.size() == 4 && perms[1] != 'w' && perms[3] == 'p' &&
                                     inode != "0" && path.starts_with('/') && names_shared_object(path);
    return true;
}

std::size_t drop(const Mapping& mapping) {
    if (!mapping.read_only_private_file || mapping.written || mapping.locked || mapping.resident_kib == 0)
        return 0;
    if (madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) != 0)
        return 0;
    return mapping.resident_kib * 1024;
}

} // namespace

std::size_t drop_clean_file_pages() {
    std::ifstream smaps("/proc/self/smaps");
    std::size_t dropped = 0;
    std::optional<Mapping> mapping;
    std::string line;
    while (std::getline(smaps, line)) {
        const std::string_view text = line;
        const auto colon = text.find(':');
        const auto space = text.find(' ');
        if (colon == std::string_view::npos || (space != std::string_view::npos && space < colon)) {
            // A new mapping: the one before is read whole. Each is dropped as soon as it is read, so
            // the time in which another thread could change it is as short as can be.
            if (mapping)
                dropped += drop(*mapping);
            mapping.emplace();
            if (!parse_header(text, *mapping))
                mapping.reset();
            continue;
        }
        if (!mapping)
            continue;
        const auto name = text.substr(0, colon);
        const auto value = text.substr(colon + 1);
        if (name == "Rss")
            mapping->resident_kib = parse_kib(value);
        else if (name == "Anonymous")
            mapping->written = parse_kib(value) != 0;
        else if (name == "VmFlags")
            mapping->locked = value.find(" lo") != std::string_view::npos;
    }
    if (mapping)
        dropped += drop(*mapping);
    malloc_trim(0);
    return dropped;
}

} // namespace shell
