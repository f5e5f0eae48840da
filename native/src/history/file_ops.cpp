/*
 * Thin POSIX helpers that report failures as the program's Io error: an owning descriptor whose
 * close result can be checked, a write loop that finishes partial writes, a recursive folder
 * creation that accepts concurrent creators, and a lossy UTF-8 decoder that path_text builds on.
 * The functions keep no state between calls.
 */
#include "history/file_ops.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace glintra {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
    struct stat info {};
    // stat follows links, so a link to a folder counts as a folder; any stat failure reads as not
    // a folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir that also accepts a folder someone else made meanwhile; returns the error number or 0.
int make_one(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0777) == 0)
        return 0;
    // errno is saved first because the stat inside is_folder may overwrite it.
    const int error = errno;
    // A folder already at dir, made earlier or by a concurrent caller, counts as success; a file
    // there keeps mkdir's own error.
    return is_folder(dir) ? 0 : error;
}

} // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int UniqueFd::close() {
    // fd_ becomes -1 before closing, so the destructor never closes the same number a second time,
    // even when close fails.
    return ::close(std::exchange(fd_, -1));
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // An interrupted write is retried with the same remaining bytes.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail(IoError::last());
        // Only what was written is dropped: 10 of 25 bytes leaves 15 for the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> create_dir_all(const fs::path& dir) {
    if (dir.empty())
        return {};
    int error = make_one(dir);
    // ENOENT means a parent is missing: the parents are made first, then dir is tried once more.
    // For a/b/c with only a existing, recursion makes a/b, then c is made.
    if (error == ENOENT) {
        const fs::path parent = dir.parent_path();
        // With no parent left to create (a single relative name or the root), the original ENOENT
        // is returned instead of recursing forever.
        if (parent.empty() || parent == dir)
            return fail(IoError::from_errno(error));
        if (auto made = create_dir_all(parent); !made)
            return made;
        error = make_one(dir);
    }
    if (error != 0)
        return fail(IoError::from_errno(error));
    return {};
}

std::string utf8_lossy(std::string_view bytes) {
    // Appended once for each ill-formed maximal subpart.
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    // Valid input needs exactly bytes.size(); each replacement may grow the output beyond that.
    out.reserve(bytes.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte, which rules out
        // overlong forms, surrogates and code points above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // Other lead bytes (continuation bytes, 0xC0, 0xC1, 0xF5 and above) keep length 0 and
        // become one replacement each.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        }
        // end stops at the first byte that does not fit; the bytes before it form one maximal subpart.
        std::size_t end = i + 1;
        bool complete = length != 0;
        for (std::size_t k = 1; complete && k < length; ++k) {
            // Only the second byte has the narrowed range; the later ones must lie in 0x80 … 0xBF.
            const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (end >= bytes.size() || byte(end) < lo || byte(end) > hi)
                complete = false;
            else
                ++end;
        }
        if (complete)
            out.append(bytes.substr(i, length));
        else
            out.append(replacement);
        // Resuming at end rather than i + length lets the byte that broke a sequence start the
        // next one: E2 82 41 gives one replacement and then "A".
        i = end;
    }
    return out;
}

} // namespace glintra
