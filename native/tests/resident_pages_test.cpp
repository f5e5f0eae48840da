// Dropping the resident pages of loaded objects' read-only segments: what is dropped reads the same
// again, and no mapping the loader did not make for a loaded object is touched, whatever its name
// (the loader's own cache, mapped while a library loads and unmapped after, among them).
#include "webext/resident_pages.h"

#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t page_count = 16;

// Resident KiB of the mapping that starts at `address`, from /proc/self/smaps.
std::size_t resident_kib(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    bool found = false;
    for (std::string line; std::getline(smaps, line);) {
        if (!found) {
            found = line.find('-') != std::string::npos && std::stoull(line, nullptr, 16) == start &&
                    line.find(' ') < line.find(':');
            continue;
        }
        if (line.starts_with("Rss:"))
            return std::stoull(line.substr(4));
    }
    ADD_FAILURE() << "no mapping starts at " << address;
    return 0;
}

std::uint8_t pattern(std::size_t i) {
    return static_cast<std::uint8_t>(i * 7 % 251);
}

struct Case {
    const char* name;
    const char* file; // the mapped file's name; none: anonymous memory
    int prot;         // while it is filled or read
    int prot_after;   // when the pages are dropped
    bool written;     // one byte changed by this process
    bool dropped;
};

class ResidentPages : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        if (!GetParam().file)
            return;
        std::vector<std::uint8_t> bytes(page_count * page_);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = pattern(i);
        folder_ = std::filesystem::temp_directory_path() / ("resident-pages-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / GetParam().file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        fd_ = open((folder_ / GetParam().file).c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0)
            close(fd_);
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }
    std::size_t page_ = 0;
    std::filesystem::path folder_;
    int fd_ = -1;
};

TEST_P(ResidentPages, OnlyPagesThatHoldTheFilesBytesAreDroppedAndTheyReadTheSameAgain) {
    const Case& c = GetParam();
    const std::size_t size = page_count * page_;
    void* mapped = c.file ? mmap(nullptr, size, c.prot, MAP_PRIVATE, fd_, 0)
                          : mmap(nullptr, size, c.prot | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(mapped);
    if (!c.file)
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = pattern(i);
    const std::size_t changed = 5 * page_ + 3;
    if (c.written)
        bytes[changed] = 0xAB;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; i += 64)
        sum += bytes[i];
    ASSERT_GT(sum, 0u);
    ASSERT_EQ(mprotect(mapped, size, c.prot_after), 0);
    const std::size_t before = resident_kib(mapped);
    ASSERT_EQ(before, size / 1024) << "every page was touched";

    const std::size_t dropped = shell::drop_clean_file_pages();

    if (c.dropped) {
        EXPECT_EQ(resident_kib(mapped), 0u);
        EXPECT_GE(dropped, size);
    } else {
        EXPECT_EQ(resident_kib(mapped), before);
    }
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t expected = c.written && i == changed ? 0xAB : pattern(i);
        ASSERT_EQ(bytes[i], expected) << "byte " << i;
    }
    munmap(mapped, size);
}

// Files the process maps itself are never dropped, whatever their name: another thread could unmap
// one and reuse its addresses for memory it writes between the listing and the drop.
INSTANTIATE_TEST_SUITE_P(
    Mappings, ResidentPages,
    testing::Values(
        // Named like a library, mapped like its code, but not loaded by the loader.
        Case{"read_only_library_name", "libfixture.so", PROT_READ, PROT_READ, false, false},
        Case{"executable_library_name", "libfixture.so.1.2", PROT_READ, PROT_READ | PROT_EXEC, false, false},
        // The loader's cache, which it maps while it loads a library and unmaps after.
        Case{"loader_cache", "ld.so.cache", PROT_READ, PROT_READ, false, false},
        Case{"written_then_read_only", "libfixture.so", PROT_READ | PROT_WRITE, PROT_READ, true, false},
        Case{"read_only_data_file", "fixture.sort", PROT_READ, PROT_READ, false, false},
        Case{"read_only_anonymous", nullptr, PROT_READ, PROT_READ, false, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The pages of the mapping that holds `address`: resident KiB.
std::size_t resident_kib_around(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool found = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find(' ') < line.find(':') || line.find(':') == std::string::npos) {
            const auto dash = line.find('-');
            const auto start = std::stoull(line.substr(0, dash), nullptr, 16);
            const auto end = std::stoull(line.substr(dash + 1), nullptr, 16);
            found = start <= at && at < end;
            continue;
        }
        if (found && line.starts_with("Rss:"))
            return std::stoull(line.substr(4));
    }
    ADD_FAILURE() << "no mapping holds " << address;
    return 0;
}

TEST(LoadedObjects, ALoadedLibrarysCodeIsDroppedAndRunsTheSameAfter) {
    void* library = dlopen("libz.so.1", RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    using Version = const char* (*)();
    auto version = reinterpret_cast<Version>(dlsym(library, "zlibVersion"));
    ASSERT_NE(version, nullptr);
    const std::string before = version();
    ASSERT_GT(resident_kib_around(reinterpret_cast<const void*>(version)), 0u);

    EXPECT_GT(shell::drop_clean_file_pages(), 0u);

    EXPECT_EQ(resident_kib_around(reinterpret_cast<const void*>(version)), 0u);
    EXPECT_EQ(version(), before);
    dlclose(library);
}

using shell::resident_pages::Mapping;
using shell::resident_pages::Range;
using shell::resident_pages::Segment;

TEST(LoadedObjects, OnlyReadOnlyLoadSegmentsCountAndTheyCoverWholePages) {
    const std::vector<Segment> segments{
        {true, false, 0x10000, 0x1234}, // code: its last page is partly used
        {true, true, 0x12000, 0x800},   // data, relocations: written by the loader
        {false, false, 0x13000, 0x100}, // a note or a header, not a load segment
        {true, false, 0x14010, 0x20},   // constant data starting inside a page
        {true, false, 0x15000, 0},      // empty
    };
    const std::vector<Range> expected{{0x10000, 0x12000}, {0x14000, 0x15000}};
    EXPECT_EQ(shell::resident_pages::read_only_ranges(segments, 0x1000), expected);
}

struct DropCase {
    const char* name;
    Mapping mapping;
    bool dropped;
};

class Droppable : public testing::TestWithParam<DropCase> {};

TEST_P(Droppable, OnlyCleanMappingsWhollyInsideALoadedObjectsReadOnlySegment) {
    const std::vector<Range> ranges{{0x10000, 0x20000}, {0x40000, 0x41000}};
    const std::vector<Mapping> mappings{GetParam().mapping};
    EXPECT_EQ(shell::resident_pages::droppable(mappings, ranges).size(), GetParam().dropped ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, Droppable,
    testing::Values(DropCase{"library_code", {{0x10000, 0x20000}, true, 0x4000}, true},
                    DropCase{"constant_data", {{0x40000, 0x41000}, true, 0x1000}, true},
                    // The loader's cache lies in no loaded object: it may be unmapped at any time.
                    DropCase{"loader_cache", {{0x30000, 0x38000}, true, 0x8000}, false},
                    // Straddles a segment's end: part of it is something else's.
                    DropCase{"beyond_a_segment", {{0x1f000, 0x21000}, true, 0x2000}, false},
                    DropCase{"written", {{0x10000, 0x20000}, false, 0x4000}, false},
                    DropCase{"not_resident", {{0x10000, 0x20000}, true, 0}, false}),
    [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

} // namespace
