#pragma once
// File-system steps shared by the history and the savers, with failures as the program's Io error
// carrying the system's own error number (so the text reads "File exists (os error 17)").
// Every function here is safe from any thread.
#include "core/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace glintra {

// Owns a file descriptor and closes it.
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    // Closes now and returns close's result, so that a failing close (a lost write) is seen.
    int close();

  private:
    int fd_;
};

// Writes every byte, retrying short writes and interruptions.
Result<void> write_all(int fd, std::string_view bytes);

// Creates a folder with every missing parent, mode 0777 reduced by the umask. An existing folder is
// fine; a file standing where a folder should be fails with that system error (EEXIST, ENOTDIR).
Result<void> create_dir_all(const std::filesystem::path& dir);

// Text of raw bytes with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// subpart, the way the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// A path as text, bytes that are not valid UTF-8 replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

} // namespace glintra
