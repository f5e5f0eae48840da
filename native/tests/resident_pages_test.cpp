// Dropping the resident pages of libraries' read-only mappings: what is dropped reads the same again,
// a mapping the process wrote into keeps what it wrote, and no other file's mapping is touched.
#include "webext/resident_pages.h"

#include <cstdint>
#include <cstdio>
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

INSTANTIATE_TEST_SUITE_P(
    Mappings, ResidentPages,
    testing::Values(
        // A library's code and constant data.
        Case{"read_only_library", "libfixture.so", PROT_READ, PROT_READ, false, true},
        Case{"executable_library", "libfixture.so.1.2", PROT_READ, PROT_READ | PROT_EXEC, false, true},
        // Relocated data made read-only after the loader wrote it: dropping its pages would bring
        // back the file's unrelocated bytes.
        Case{"written_then_read_only_library", "libfixture.so", PROT_READ | PROT_WRITE, PROT_READ, true,
             false},
        // Writable: the process may write it at any time.
        Case{"writable_library", "libfixture.so", PROT_READ | PROT_WRITE, PROT_READ | PROT_WRITE, false,
             false},
        // A data file (".so" in its name, but not a library's): another thread could unmap it and
        // reuse its addresses meanwhile.
        Case{"read_only_data_file", "fixture.sort", PROT_READ, PROT_READ, false, false},
        Case{"read_only_anonymous", nullptr, PROT_READ, PROT_READ, false, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
