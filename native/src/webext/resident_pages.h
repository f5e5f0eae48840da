#pragma once
// Giving back the memory of code this process ran once and will not run again for a while.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace shell {

// Unmaps every resident page of the read-only load segments of the objects the loader has loaded
// (the program's and the libraries' code and constant data) whose pages all still hold the file's
// own bytes, and hands the heap's free memory back to the system. The pages stay in the kernel's
// page cache, clean, where nothing counts them against this process and the kernel may reclaim them
// without writing; a later touch maps them again from the cache, or reads them from the file. The
// objects are listed and their pages dropped under the loader's lock (dl_iterate_phdr), so no
// library is unloaded meanwhile, and no other file's mapping is ever touched: another thread may
// unmap one and reuse its addresses for memory it writes. A mapping any page of which the process
// wrote (relocated code, a debugger's breakpoint) is left alone: dropping it would bring back the
// file's unwritten bytes. Returns the bytes unmapped. Any thread.
std::size_t drop_clean_file_pages();

namespace resident_pages {

struct Range {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0; // past the last byte
    bool operator==(const Range&) const = default;
};

// A mapping of this process, as /proc/self/smaps lists it.
struct Mapping {
    Range range;
    bool clean = false;       // read-only, private, of a file, not locked, no page written by the process
    std::size_t resident = 0; // bytes
};

// One load segment of a loaded object, as its program header gives it.
struct Segment {
    bool loaded = false;        // PT_LOAD
    bool writable = false;      // PF_W
    std::uintptr_t address = 0; // where it lies in memory
    std::uintptr_t size = 0;    // in memory
};

// The page-aligned ranges of an object's read-only load segments.
std::vector<Range> read_only_ranges(std::span<const Segment> segments, std::uintptr_t page);

// Which of the mappings may be dropped: the clean ones that lie wholly in one of the ranges.
std::vector<Mapping> droppable(std::span<const Mapping> mappings, std::span<const Range> ranges);

} // namespace resident_pages

} // namespace shell
