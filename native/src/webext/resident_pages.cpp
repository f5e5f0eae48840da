/*
 * Gives back the resident pages of loaded objects' unwritten read-only file mappings.
 * drop_clean_file_pages first reads every mapping from /proc/self/smaps, marking one clean only
 * when it is a read-only private file mapping with no anonymous bytes and no lo flag. It then
 * walks the loaded objects with dl_iterate_phdr, turns each object's read-only PT_LOAD segments
 * into page-aligned ranges, and calls madvise with MADV_DONTNEED on each clean, resident mapping
 * lying wholly inside one. The mapping list is read once, before the walk, and every object shares
 * it through a Dropping record.
 */
#include "webext/resident_pages.h"

#include <charconv>
#include <fstream>
#include <link.h>
#include <malloc.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace shell {
namespace resident_pages {

// Rounds the start down and the end up to whole pages: with page 4096, a segment at 0x1234 of
// 0x100 bytes gives [0x1000, 0x2000). Segments that are not PT_LOAD, are writable or are empty
// give no range.
std::vector<Range> read_only_ranges(std::span<const Segment> segments, std::uintptr_t page) {
    std::vector<Range> ranges;
    for (const auto& segment : segments) {
        if (!segment.loaded || segment.writable || segment.size == 0)
            continue;
        const std::uintptr_t start = segment.address / page * page;
        const std::uintptr_t end = (segment.address + segment.size + page - 1) / page * page;
        ranges.push_back({start, end});
    }
    return ranges;
}

// The break adds a mapping once even when several ranges contain it; a mapping with no resident
// bytes is skipped, since unmapping it gives nothing back.
std::vector<Mapping> droppable(std::span<const Mapping> mappings, std::span<const Range> ranges) {
    std::vector<Mapping> found;
    for (const auto& mapping : mappings) {
        if (!mapping.clean || mapping.resident == 0)
            continue;
        for (const auto& range : ranges) {
            if (range.start <= mapping.range.start && mapping.range.end <= range.end) {
                found.push_back(mapping);
                break;
            }
        }
    }
    return found;
}

} // namespace resident_pages

namespace {

using resident_pages::Mapping;

// A mapping being read from /proc/self/smaps: its header and the fields read so far.
struct Reading {
    Mapping mapping;
    bool read_only_private_file = false;
    bool written = true; // until its Anonymous field says no page is the process's own copy
    bool locked = false;
};

bool parse_hex(std::string_view text, std::uintptr_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size();
}

// Skips the spaces after the colon and reads the leading number, stopping at the unit, so " 12 kB"
// gives 12; a value with no number gives 0.
std::size_t parse_kib(std::string_view value) {
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    std::size_t kib = 0;
    std::from_chars(value.data(), value.data() + value.size(), kib);
    return kib;
}

// "start-end perms offset device inode path": a file mapping has a non-zero inode and a path.
bool parse_header(std::string_view line, Reading& reading) {
    // Returns the next space-separated field, or an empty one at the end of the line, so a mapping
    // without a path yields an empty path.
    auto next = [&line] {
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        const auto field = line.substr(0, line.find(' '));
        line.remove_prefix(field.size());
        return field;
    };
    const auto range = next();
    const auto dash = range.find('-');
    if (dash == std::string_view::npos || !parse_hex(range.substr(0, dash), reading.mapping.range.start) ||
        !parse_hex(range.substr(dash + 1), reading.mapping.range.end))
        return false;
    const auto perms = next();
    next(); // offset
    next(); // device
    const auto inode = next();
    const auto path = next();
    // With perms "r-xp", the second letter says not writable and the fourth private; an inode of
    // "0" or a path such as "[heap]" rules out a file.
    reading.read_only_private_file =
        perms.size() == 4 && perms[1] != 'w' && perms[3] == 'p' && inode != "0" && path.starts_with('/');
    return true;
}

void finish(std::optional<Reading>& reading, std::vector<Mapping>& mappings) {
    if (!reading)
        return;
    reading->mapping.clean = reading->read_only_private_file && !reading->written && !reading->locked;
    mappings.push_back(reading->mapping);
    reading.reset();
}

std::vector<Mapping> read_mappings() {
    std::ifstream smaps("/proc/self/smaps");
    std::vector<Mapping> mappings;
    std::optional<Reading> reading;
    std::string line;
    while (std::getline(smaps, line)) {
        const std::string_view text = line;
        const auto colon = text.find(':');
        const auto space = text.find(' ');
        // A field line reads "Name: value"; a header has no colon or a space before its first
        // colon, and it closes the previous mapping before starting the next.
        if (colon == std::string_view::npos || (space != std::string_view::npos && space < colon)) {
            finish(reading, mappings);
            reading.emplace();
            if (!parse_header(text, *reading))
                reading.reset();
            continue;
        }
        if (!reading)
            continue;
        const auto name = text.substr(0, colon);
        const auto value = text.substr(colon + 1);
        // Rss is given in kB; Anonymous above zero means the process holds a written copy of a
        // page; each VmFlags entry follows a space, so " lo" finds the locked flag.
        if (name == "Rss")
            reading->mapping.resident = parse_kib(value) * 1024;
        else if (name == "Anonymous")
            reading->written = parse_kib(value) != 0;
        else if (name == "VmFlags")
            reading->locked = value.find(" lo") != std::string_view::npos;
    }
    finish(reading, mappings);
    return mappings;
}

struct Dropping {
    std::vector<Mapping> mappings;
    std::uintptr_t page = 4096;
    std::size_t dropped = 0;
};

// Runs under the loader's lock: the object cannot be unloaded while its pages are dropped.
int drop_object(dl_phdr_info* info, std::size_t, void* data) {
    auto& dropping = *static_cast<Dropping*>(data);
    std::vector<resident_pages::Segment> segments;
    // dlpi_addr is the object's load offset, added to each header's p_vaddr to give its address in
    // this process.
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        segments.push_back({header.p_type == PT_LOAD, (header.p_flags & PF_W) != 0,
                            info->dlpi_addr + header.p_vaddr, header.p_memsz});
    }
    const auto ranges = resident_pages::read_only_ranges(segments, dropping.page);
    for (const auto& mapping : resident_pages::droppable(dropping.mappings, ranges)) {
        const auto size = mapping.range.end - mapping.range.start;
        // Only mappings madvise accepted are counted, using the Rss read earlier rather than a new
        // measurement.
        if (madvise(reinterpret_cast<void*>(mapping.range.start), size, MADV_DONTNEED) == 0)
            dropping.dropped += mapping.resident;
    }
    return 0;
}

} // namespace

std::size_t drop_clean_file_pages() {
    Dropping dropping;
    dropping.mappings = read_mappings();
    dropping.page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    dl_iterate_phdr(drop_object, &dropping);
    malloc_trim(0);
    return dropping.dropped;
}

} // namespace shell
