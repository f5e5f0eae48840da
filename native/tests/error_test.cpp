/*
 * Checks that each kind of AppError reports its kind and that app_error_text returns the wrapped
 * text unchanged. Errors built from an errno value or a std::error_code add the system text
 * followed by "(os error N)". The cases cover plain messages, errno values, error codes, I/O
 * errors without a number, and image, shell and Other errors. They also cover real failures from
 * mkdir and std::filesystem, an exception from the JSON writer, and shell results carried across
 * by from_shell.
 */
#include "core/error.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using glintra::app_error_text;
using glintra::AppError;

namespace {

// What the JSON writer throws for a text that is not UTF-8: the text of an Other error.
std::string json_writer_failure() {
    // Dumping a one-byte string that is not valid UTF-8 makes the writer throw, and its what()
    // text serves as a realistic message for an Other error.
    try {
        (void)nlohmann::json(std::string("\xff")).dump();
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    // Reached only if dump did not throw; the empty text then makes the test's ASSERT_FALSE fail
    // instead of letting it check nothing.
    return {};
}

} // namespace

TEST(AppErrorText, EachKindGivesItsOwnTextUnchanged) {
    // Each case pairs an error with its expected kind and text; the name is streamed into the
    // failure output so a failing case can be told apart from the others.
    struct Case {
        const char* name;
        AppError error;
        AppError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"message", AppError("Capture expired"), AppError::Kind::Message, "Capture expired"},
        {"formatted message", AppError(std::string("Unknown action pin")), AppError::Kind::Message,
         "Unknown action pin"},
        {"several lines", AppError("first line\nsecond \"line\"\n\tthird\n"), AppError::Kind::Message,
         "first line\nsecond \"line\"\n\tthird\n"},
        {"os error 2", AppError(glintra::IoError::from_errno(ENOENT)), AppError::Kind::Io,
         "No such file or directory (os error 2)"},
        {"os error 13", AppError(glintra::IoError::from_errno(EACCES)), AppError::Kind::Io,
         "Permission denied (os error 13)"},
        {"error code", AppError(std::make_error_code(std::errc::file_exists)), AppError::Kind::Io,
         "File exists (os error 17)"},
        {"io without a number", AppError(glintra::IoError{{}, "failed to fill whole buffer"}),
         AppError::Kind::Io, "failed to fill whole buffer"},
        {"image", AppError(glintra::ImageError{"Format error decoding Png: Invalid PNG signature."}),
         AppError::Kind::Image, "Format error decoding Png: Invalid PNG signature."},
        {"shell", AppError(shell::Error{"a window with the label \"settings\" already exists"}),
         AppError::Kind::Shell, "a window with the label \"settings\" already exists"},
        {"other", AppError(glintra::OtherError{"key must be a string"}), AppError::Kind::Other,
         "key must be a string"},
        {"empty", AppError(""), AppError::Kind::Message, ""},
    };
    for (const auto& c : cases) {
        // Kind and text are checked separately, so an error of the wrong kind that happens to
        // carry the right text still fails.
        EXPECT_EQ(c.error.kind(), c.kind) << c.name;
        EXPECT_EQ(app_error_text(c.error), c.text) << c.name;
    }
}

TEST(AppErrorText, FolderWhereAFileStandsGivesTheSystemTextAndNumber) {
    const test_support::TempFolder dir("glintra-error");
    const fs::path file = dir / "shots";
    test_support::write_file(file, "a file, not a folder");

    // mkdir on a path that is a regular file must fail; the error is captured straight after that
    // call, and its expected text is File exists (os error 17).
    ASSERT_NE(::mkdir(file.c_str(), 0777), 0);
    const AppError from_mkdir = glintra::IoError::last();

    std::error_code code;
    // Making a child below the file fails differently, with Not a directory (os error 20), and
    // here the error arrives through the std::error_code overload instead.
    fs::create_directory(file / "inner", code);
    ASSERT_TRUE(code);
    const AppError from_filesystem(code);

    EXPECT_EQ(app_error_text(from_mkdir), "File exists (os error 17)");
    EXPECT_EQ(app_error_text(from_filesystem), "Not a directory (os error 20)");
}

TEST(AppErrorText, OtherKeepsOnlyTheOutermostMessage) {
    const std::string what = json_writer_failure();
    ASSERT_FALSE(what.empty());
    const AppError error(glintra::OtherError{what});
    const std::string text = app_error_text(error);
    EXPECT_EQ(text, what);
    // The exception text must come out as one line, with no appended chain of causes.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find("Caused by"), std::string::npos) << text;
}

TEST(AppErrorText, ShellResultsCarryTheirTextAcross) {
    // shell::fail builds a failed shell::Result; from_shell turns it into a glintra result whose
    // error is of Shell kind and carries the same text.
    shell::Result<int> failed = shell::fail("cannot read the icon");
    auto carried = glintra::from_shell(std::move(failed));
    ASSERT_FALSE(carried);
    EXPECT_EQ(carried.error().kind(), AppError::Kind::Shell);
    EXPECT_EQ(app_error_text(carried.error()), "cannot read the icon");

    // Successful results pass through: Result<int> keeps its value 7, and Result<void> converts to
    // a true result.
    EXPECT_EQ(glintra::from_shell(shell::Result<int>(7)), 7);
    EXPECT_TRUE(glintra::from_shell(shell::Result<void>()));
}
