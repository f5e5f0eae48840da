/*
 * Tests the path from a naming pattern to a file on disk. expand_file_name turns a pattern and a
 * moment into a stem, and candidate_name adds a number and an extension within a byte limit.
 * save_to_folder creates the folder, takes the first free numbered name and writes the encoded
 * image. Later groups check saved_file_name and the toast text, the Save-as dialog request and
 * answers, and with_default_extension. save_with_dialog is driven through injected SaveAsSteps
 * that record what each step was given. The SaveFolder fixture gives each test its own temporary
 * folder, and SaveAs adds a history lock and recorded toasts on top of it.
 */
#include "output/codec.h"
#include "output/files.h"
#include "shell/fs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fmt/format.h>
#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace glintra;

namespace {

// 14:05:09 on 31 January 2025, one hour east of UTC.
LocalDateTime example_moment() {
    // Every field is filled by hand, including weekday, day of the year, offset and zone, so
    // strftime conversions in patterns give the same result on any machine.
    LocalDateTime m;
    m.fields.tm_year = 2025 - 1900;
    m.fields.tm_mon = 0;
    m.fields.tm_mday = 31;
    m.fields.tm_hour = 14;
    m.fields.tm_min = 5;
    m.fields.tm_sec = 9;
    // 31 January is a Friday and day 30 counted from zero, which %A and %j print as Friday and
    // 031.
    m.fields.tm_wday = 5;
    m.fields.tm_yday = 30;
    // 3600 seconds east of UTC is what %z prints as +0100.
    m.fields.tm_gmtoff = 3600;
    m.fields.tm_zone = "CET";
    return m;
}

bool is_png(const fs::path& file) {
    // A file counts as PNG or JPEG by its first bytes alone, so these checks see the encoder that
    // was used whatever the file's name says.
    return test_support::read_file(file).starts_with("\x89PNG\r\n\x1a\n");
}
bool is_jpeg(const fs::path& file) {
    return test_support::read_file(file).starts_with("\xFF\xD8\xFF");
}

RgbaBuffer small_image(std::uint32_t width = 3, std::uint32_t height = 2) {
    // Each pixel gets its own red value of 40 times its index; for the default 3 x 2 image the
    // reds run 0, 40, ..., 200, so a decoded copy with pixels out of order would not compare
    // equal.
    RgbaBuffer image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(40 * i), 200, 7, 255});
    return image;
}

Settings save_settings(const fs::path& folder, std::string pattern, std::string format) {
    Settings settings;
    settings.save_folder = folder.string();
    settings.file_name_pattern = std::move(pattern);
    settings.format = std::move(format);
    // A fixed JPEG quality is set so that saves in jpg format encode the same way every time.
    settings.jpg_quality = 90;
    return settings;
}

class SaveFolder : public ::testing::Test {
  protected:
    // A set holds the names, so comparisons do not depend on the order in which directory_iterator
    // lists entries.
    std::set<std::string> names_in(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    test_support::TempFolder folder_{"glintra-files"};
    // root must be declared after folder_, because members are initialised in declaration order
    // and path() needs the folder to exist already.
    const fs::path root = folder_.path();
};

} // namespace

// --- The pattern ------------------------------------------------------------------------------

TEST(ExpandFileName, WorkedExamples) {
    struct Case {
        const char* pattern;
        const char* stem;
    };
    // A group runs from a brace to the first closing brace after it, so in {a{b}c} the group holds
    // a{b and c} stays plain. An unclosed group is kept as written, {MMM} becomes the month 01
    // plus a leftover M, and white space at the ends of the result is trimmed.
    const Case cases[] = {
        {"Glintra {YYYY-MM-DD} at {HH.mm.ss}", "Glintra 2025-01-31 at 14.05.09"},
        {"{MMM}", "01M"},
        {"{yyyy} {hh} {Y}", "yyyy hh Y"},
        {"{HH:mm}", "14-05"},
        {"a/b {YYYY}", "a-b 2025"},
        {"{%D}", "01-31-25"},
        {"Report {YYYY", "Report {YYYY"},
        {"x}y", "x}y"},
        {"{a{b}c}", "a{bc}"},
        {"  {YYYY}  ", "2025"},
        {"{}", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand_file_name(c.pattern, example_moment()), c.stem) << c.pattern;
}

TEST(ExpandFileName, TokensConversionsAndReplacedCharacters) {
    struct Case {
        const char* pattern;
        const char* stem;
    };
    // {%A %B %j} depends on the weekday and day of the year set in example_moment, and {100%%}
    // shows that a doubled percent sign becomes one.
    const Case cases[] = {
        // Tokens need no separator, are case-sensitive, and each pass works on the previous result.
        {"{YYYYMMDDHHmmss}", "20250131140509"},
        {"{MMm}", "%M"}, // "MM" gives "%mm", whose "mm" then becomes "%M": "%%M"
        {"{DDD}{sss}", "31D09s"},
        {"{%A %B %j}", "Friday January 031"},
        {"{%z}", "+0100"},
        {"{100%%}", "100%"},
        // A "%" that names no conversion is kept as it stands.
        {"{%Q}", "%Q"},
        {"{50%}", "50%"},
        // Outside groups nothing is formatted.
        {"%Y YYYY", "%Y YYYY"},
        {"Shot", "Shot"},
        // The nine replaced characters, inside and outside groups; nothing else is touched.
        {"a\"b*c/d:e<f>g?h\\i|j", "a-b-c-d-e-f-g-h-i-j"},
        {"{\"*/:<>?\\|}", "---------"},
        {".hidden{YYYY}", ".hidden2025"},
        // Unicode white space is trimmed at both ends only; a zero-width space is no white space.
        {"\u3000\u00A0\t{YYYY} x\u2003\n", "2025 x"},
        {"\u200B{YYYY}", "\u200B2025"},
        {" \u00A0 ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand_file_name(c.pattern, example_moment()), c.stem) << c.pattern;
}

TEST(ExpandFileName, ControlCharactersBecomeDashesAfterTheTrim) {
    using namespace std::string_literals;
    // Patterns are std::string built with the s literal, so a NUL inside the text stays part of
    // the pattern instead of ending it.
    struct Case {
        std::string pattern;
        std::string stem;
    };
    const Case cases[] = {
        // A NUL, in a group or outside: the text after it is kept and still formatted.
        {"nul\0after {ss}"s, "nul-after 09"},
        {"{HH\0mm}"s, "14-05"},
        {".hidden\x01{YYYY}", ".hidden-2025"},
        {"tab\there\x7F", "tab-here-"},
        // U+0085 and U+009F are control characters of two bytes each; one dash for each.
        {"a\u0085b\u009Fc", "a-b-c"},
        // At either end, white space among them is trimmed first; other control characters stay dashes.
        {"\n\tShot {YYYY}\r\n", "Shot 2025"},
        {"\x1bShot\x1b", "-Shot-"},
        // A character just above them, and text that only resembles one, are left alone.
        {"\u00A0x\u00A1", "x\u00A1"},
        {"\xC2", "\xC2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand_file_name(c.pattern, example_moment()), c.stem) << c.pattern;
}

TEST(CandidateName, NumbersAndExtensionsStayWhileLongStemsAreCut) {
    struct Case {
        std::string stem;
        unsigned long n;
        const char* format;
        std::size_t max;
        std::string name;
    };
    // Worked example: for stem abcdefg, number 12 and a limit of 14, the suffix " (12).png" takes
    // 9 bytes and leaves 5, so the stem becomes abcde. For 300 x and number 10000, " (10000).png"
    // takes 12 bytes, leaving 243 of 255.
    const Case cases[] = {
        {"Shot", 1, "png", 255, "Shot.png"},
        {"Shot", 2, "jpg", 255, "Shot (2).jpg"},
        {"", 1, "jpg", 255, ".jpg"},
        {"", 3, "png", 255, " (3).png"},
        // Exactly at the limit nothing is cut; one byte more cuts the stem.
        {"abcdef", 1, "png", 10, "abcdef.png"},
        {"abcdefg", 1, "png", 10, "abcdef.png"},
        {"abcdefg", 12, "png", 14, "abcde (12).png"},
        // Never in the middle of a character ("é" is two bytes), and no space before the suffix.
        {"ab\u00e9\u00e9", 1, "png", 9, "ab\u00e9.png"},
        {"ab\u00e9\u00e9", 1, "png", 10, "ab\u00e9\u00e9.png"},
        {"ab cd", 1, "png", 7, "ab.png"},
        {std::string(300, 'x'), 1, "png", 255, std::string(251, 'x') + ".png"},
        {std::string(300, 'x'), 10000, "png", 255, std::string(243, 'x') + " (10000).png"},
    };
    for (const Case& c : cases) {
        const std::string name = candidate_name(c.stem, c.n, c.format, c.max);
        EXPECT_EQ(name, c.name) << c.stem << " #" << c.n << " within " << c.max;
        // Whatever the case, the name stays within the limit.
        EXPECT_LE(name.size(), c.max);
    }
}

TEST(ExpandFileName, AbsurdFieldWidthDoesNotStopTheProgram) {
    // glibc pads to any width; past a sane size the group is given up rather than the program.
    EXPECT_EQ(expand_file_name("a{%999999999Y}b", example_moment()), "ab");
    // A modest width still works: %8Y pads 2025 with zeros to eight digits.
    EXPECT_EQ(expand_file_name("{%8Y}", example_moment()), "00002025");
}

// --- Saving into the save folder ----------------------------------------------------------------

TEST_F(SaveFolder, NamesRunThroughNumbersAndWriteTheImage) {
    const RgbaBuffer image = small_image();
    const Settings settings = save_settings(root / "shots", "Shot", "png");
    // Repeated saves of one pattern take the next free name each time: the first has no number,
    // and numbering starts at (2).
    for (const char* expected : {"Shot.png", "Shot (2).png", "Shot (3).png"}) {
        auto saved = save_to_folder(image, settings);
        ASSERT_TRUE(saved) << app_error_text(saved.error());
        EXPECT_EQ(*saved, root / "shots" / expected);
        // Decoding the file back and comparing it with the image shows the pixels were written,
        // not only that a file appeared.
        auto decoded = decode_image_file(*saved);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, image);
    }
}

TEST_F(SaveFolder, AnyEntryUnderTheNameCountsAsTaken) {
    const fs::path folder = root / "shots";
    fs::create_directories(folder / "Shot.png");                          // a folder
    std::ofstream(folder / "Shot (2).png") << "not an image";             // a file
    fs::create_symlink(folder / "Shot (2).png", folder / "Shot (3).png"); // a link to something
    // Names 1 to 3 are taken by entries of three types, a symlink among them, so the save lands on
    // (4) and the existing file keeps its content.
    auto saved = save_to_folder(small_image(), save_settings(folder, "Shot", "png"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->filename(), "Shot (4).png");
    EXPECT_EQ(test_support::read_file(folder / "Shot (2).png"), "not an image");
}

TEST_F(SaveFolder, EmptyStemNamesFollowTheExtensionRule) {
    // ".jpg" has no extension, so it gets PNG data; " (2).jpg" ends in .jpg and gets JPEG.
    const Settings settings = save_settings(root, "{}", "jpg");
    auto first = save_to_folder(small_image(), settings);
    auto second = save_to_folder(small_image(), settings);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), ".jpg");
    EXPECT_TRUE(is_png(*first));
    EXPECT_EQ(second->filename(), " (2).jpg");
    EXPECT_TRUE(is_jpeg(*second));

    // In a separate folder, the png format with an empty stem gives the name .png, holding PNG
    // data.
    auto png = save_to_folder(small_image(), save_settings(root / "p", "{}", "png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->filename(), ".png");
    EXPECT_TRUE(is_png(*png));
}

TEST_F(SaveFolder, FormatSettingChoosesTheEncoder) {
    auto jpg = save_to_folder(small_image(), save_settings(root, "Shot", "jpg"));
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->filename(), "Shot.jpg");
    EXPECT_TRUE(is_jpeg(*jpg));
}

TEST_F(SaveFolder, MissingFolderIsCreatedWithItsParents) {
    const fs::path folder = root / "a" / "b" / "c";
    auto saved = save_to_folder(small_image(), save_settings(folder, "Glintra {YYYY}", "png"));
    ASSERT_TRUE(saved) << app_error_text(saved.error());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(saved->parent_path(), folder);
    // Only the start of the name is checked, because the year comes from the current clock.
    EXPECT_TRUE(saved->filename().string().starts_with("Glintra 2"));
}

TEST_F(SaveFolder, FolderBlockedByAFileOrNamedWithAControlCharacterSaysSo) {
    using namespace std::string_literals;
    std::ofstream(root / "file") << "x";
    fs::create_symlink(root / "file", root / "link");
    struct Case {
        std::string folder;
        std::string text;
    };
    // The texts distinguish a save folder that is itself no folder, including through a trailing
    // slash or a symlink to a file, from an ancestor that blocks its creation. A control character
    // is reported by its code point.
    const Case cases[] = {
        {(root / "file").string(), "The save folder " + (root / "file").string() + " is not a folder"},
        {(root / "file/").string(), "The save folder " + (root / "file/").string() + " is not a folder"},
        {(root / "link").string(), "The save folder " + (root / "link").string() + " is not a folder"},
        {(root / "file" / "below").string(),
         "The save folder cannot be made: " + (root / "file").string() + " is not a folder"},
        // The folder the file system would see is another one: the text before the NUL.
        {(root / "shots").string() + "\0/elsewhere"s,
         "The save folder contains a control character (U+0000)"},
        {(root / "shots\nnew").string(), "The save folder contains a control character (U+000A)"},
    };
    for (const Case& c : cases) {
        auto saved = save_to_folder(small_image(), save_settings(c.folder, "Shot", "png"));
        ASSERT_FALSE(saved) << c.folder;
        EXPECT_EQ(app_error_text(saved.error()), c.text);
    }
    // None of the failures created anything: only the file and the link made at the start are
    // left.
    EXPECT_EQ(names_in(root), (std::set<std::string>{"file", "link"}));
}

TEST_F(SaveFolder, PatternsWithANulOrTooLongANameStillSaveEveryTime) {
    using namespace std::string_literals;
    const fs::path folder = root / "shots";
    struct Case {
        std::string pattern;
        std::vector<std::string> names; // of three saves in a row
    };
    // For the long stem, 251 L plus .png fills 255 bytes, and the numbered names need 4 more bytes
    // for " (2)", which leaves 247.
    const std::string long_stem(300, 'L');
    const Case cases[] = {
        {"nul\0after"s, {"nul-after.png", "nul-after (2).png", "nul-after (3).png"}},
        {long_stem,
         {std::string(251, 'L') + ".png", std::string(247, 'L') + " (2).png",
          std::string(247, 'L') + " (3).png"}},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty folder, so numbering begins again at the plain name.
        fs::remove_all(folder);
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) {
            auto saved = save_to_folder(small_image(), save_settings(folder, c.pattern, "png"));
            ASSERT_TRUE(saved) << app_error_text(saved.error());
            EXPECT_TRUE(is_png(*saved));
            names.push_back(saved->filename().string());
        }
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(SaveFolder, WhenEveryNumberedNameIsTakenTheSaveEndsWithAClearError) {
    const fs::path folder = root / "shots";
    fs::create_directories(folder);
    // candidate_name with the same stem, format and 255-byte limit gives the names the save would
    // try, so every one of the save_name_attempts names is taken.
    for (unsigned long n = 1; n <= save_name_attempts; ++n)
        std::ofstream(folder / candidate_name("Shot", n, "png", 255));
    auto saved = save_to_folder(small_image(), save_settings(folder, "Shot", "png"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(app_error_text(saved.error()),
              "No free file name in " + folder.string() +
                  ": \"Shot.png\" and its numbered names up to (10000) are taken");
    // The failed save adds no file, so the count stays at save_name_attempts.
    EXPECT_EQ(names_in(folder).size(), save_name_attempts);
}

TEST_F(SaveFolder, ImageTheEncoderRefusesLeavesNoFile) {
    // An image of width 0 with no pixels is refused by the encoder. The folder still exists, since
    // names_in needs it to, but it holds no file.
    auto saved = save_to_folder(RgbaBuffer{0, 5, {}}, save_settings(root / "shots", "Shot", "png"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), AppError::Kind::Image);
    EXPECT_TRUE(names_in(root / "shots").empty());
}

TEST_F(SaveFolder, ASaveCutShortLeavesNoPartOfTheImageUnderItsName) {
    // Noise: its PNG is about as large as its pixels, a megabyte.
    RgbaBuffer image{512, 512, std::vector<std::uint8_t>(512 * 512 * 4)};
    std::uint32_t state = 2025;
    for (auto& byte : image.pixels)
        byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    const Settings settings = save_settings(root, "Shot", "png");
    // The file-size limit ends the saving process with SIGXFSZ once its file passes 64 KiB: a signal
    // in the middle of the write, as a logout sends one.
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        // Core dumps are switched off so the killed child leaves no core file; both limits apply
        // to the child alone.
        const rlimit no_core{0, 0}, small{65536, 65536};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)save_to_folder(image, settings);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
    // The child must have died of SIGXFSZ, which shows its write was cut off partway through.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_FALSE(fs::exists(root / "Shot.png")) << "a part of the image under the name the user sees";
    // What it left is its temporary file, which the next start removes.
    ASSERT_EQ(names_in(root).size(), 1u);
    // The temporary file's name identifies the process that created it, and here that process must
    // be the dead child.
    EXPECT_EQ(shell::temporary_file_owner(*names_in(root).begin()), saver);
    EXPECT_EQ(shell::remove_stale_temporary_files(root), 1u);

    // A new save from the parent takes the plain name, so the cut-off attempt never held the
    // visible name.
    auto saved = save_to_folder(image, settings);
    ASSERT_TRUE(saved) << app_error_text(saved.error());
    EXPECT_EQ(saved->filename(), "Shot.png") << "the name is free for the next save";
    auto decoded = decode_image_file(*saved);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, image);
}

TEST_F(SaveFolder, ConcurrentSavesOfOneNameNeverOverwriteEachOther) {
    constexpr int savers = 16;
    const fs::path folder = root / "shots";
    fs::create_directories(folder);
    const Settings settings = save_settings(folder, "Shot", "png");
    // Each saver's image differs, so a file overwritten by another saver would show.
    std::vector<RgbaBuffer> images;
    for (int i = 0; i < savers; ++i) {
        RgbaBuffer image = small_image(8, 8);
        image.pixels[0] = static_cast<std::uint8_t>(i);
        images.push_back(std::move(image));
    }
    // Every slot starts as a failure, so a thread that never stored its result would fail the
    // check below.
    std::vector<Result<fs::path>> results(savers, fail("not run"));
    // The latch holds all 16 threads until each has arrived, so the saves start as close together
    // as possible.
    std::latch start(savers);
    {
        // Leaving this block destroys the jthreads, which join them, so every result is stored
        // before any is read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < savers; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = save_to_folder(images[i], settings);
            });
    }
    std::set<fs::path> paths;
    for (int i = 0; i < savers; ++i) {
        ASSERT_TRUE(results[i]) << app_error_text(results[i].error());
        paths.insert(*results[i]);
        auto decoded = decode_image_file(*results[i]);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, images[i]) << results[i]->filename();
    }
    // Sixteen distinct paths and exactly the names Shot.png through Shot (16).png mean no number
    // was taken twice and none was skipped.
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(savers));
    std::set<std::string> expected{"Shot.png"};
    for (int n = 2; n <= savers; ++n)
        expected.insert(fmt::format("Shot ({}).png", n));
    EXPECT_EQ(names_in(folder), expected);
}

// --- Names of saved files -----------------------------------------------------------------------

TEST(SavedFileName, LastNameComponentAsText) {
    struct Case {
        const char* path;
        const char* name;
    };
    // A trailing slash or dot gives the folder's name. The root, an empty path, a dot and a dotdot
    // give an empty name. A byte that is not UTF-8 is replaced in the result instead of being
    // kept.
    const Case cases[] = {
        {"/home/ada/shot.png", "shot.png"},
        {"shot.png", "shot.png"},
        {"/home/ada/dir/", "dir"},
        {"/home/ada/dir/.", "dir"},
        {"/home/ada//x", "x"},
        {"/", ""},
        {"", ""},
        {".", ""},
        {"/home/..", ""},
        {"..", ""},
        {"/home/caf\xE9.png", "caf\xEF\xBF\xBD.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(saved_file_name(c.path), c.name) << c.path;
    // The toast names only the file, not its folder.
    EXPECT_EQ(saved_toast_text("/home/ada/Pictures/shot.png"), "Saved shot.png");
}

// --- "Save as" ----------------------------------------------------------------------------------

TEST(SaveDialogRequest, DefaultNameFiltersAndFolderAsSet) {
    // The folder is given with a tilde and a trailing slash, so the request can be checked to pass
    // it on exactly as written.
    Settings settings = save_settings("~/not/created/", "Glintra {YYYY-MM-DD} at {HH.mm.ss}", "jpg");
    const SaveDialogRequest options = save_dialog_request(settings, example_moment());
    EXPECT_EQ(options.starting_folder, "~/not/created/");
    // The default name is the expanded pattern followed by the extension of the format setting.
    EXPECT_EQ(options.default_name, "Glintra 2025-01-31 at 14.05.09.jpg");
    ASSERT_EQ(options.filters.size(), 2u);
    EXPECT_EQ(options.filters[0].name, "PNG image");
    EXPECT_EQ(options.filters[0].extensions, std::vector<std::string>{"png"});
    EXPECT_EQ(options.filters[1].name, "JPEG image");
    EXPECT_EQ(options.filters[1].extensions, (std::vector<std::string>{"jpg", "jpeg"}));
}

TEST(DialogAnswerPath, PathsAndFileUrls) {
    struct Case {
        const char* answer;
        std::optional<std::string> path; // none: "URL is not a valid path"
    };
    // File URLs are accepted with an empty or localhost host and a scheme in any case; escapes are
    // decoded to bytes, and the query and fragment are dropped. Malformed escapes, an escaped
    // slash or NUL, other hosts and other schemes all give one error text.
    const Case cases[] = {
        {"/home/ada/shot one.png", "/home/ada/shot one.png"},
        {"file:///home/ada/shot%20one.png", "/home/ada/shot one.png"},
        {"FILE:///tmp/%E6%97%A5.png", "/tmp/\xE6\x97\xA5.png"},
        {"file://localhost/tmp/x.png", "/tmp/x.png"},
        {"file:///tmp/a%zz%2", std::nullopt},    // malformed escapes
        {"file:///tmp/a%2Fb.png", std::nullopt}, // an escaped slash is no part of a name
        {"file:///tmp/x.png?query#part", "/tmp/x.png"},
        {"file:/tmp/x.png", "/tmp/x.png"},
        {"file://server/share/x.png", std::nullopt},
        {"https://example.com/x.png", std::nullopt},
        {"trash:///x.png", std::nullopt},
        {"file:///tmp/a%00b.png", std::nullopt},
    };
    for (const Case& c : cases) {
        auto path = dialog_answer_path(c.answer);
        if (c.path) {
            ASSERT_TRUE(path) << c.answer;
            EXPECT_EQ(path->native(), *c.path) << c.answer;
        } else {
            ASSERT_FALSE(path) << c.answer;
            EXPECT_EQ(app_error_text(path.error()), "URL is not a valid path") << c.answer;
        }
    }
}

TEST(WithDefaultExtension, OnlyNamesWithoutAnExtensionGetOne) {
    struct Case {
        const char* chosen;
        const char* format;
        const char* path;
    };
    // Any final extension is kept, in any case and even as a bare dot. A name such as .jpg counts
    // as having no extension and gets one. Dots in the folder part do not count, and .. is left
    // alone.
    const Case cases[] = {
        {"/d/shot", "jpg", "/d/shot.jpg"},     {"/d/shot", "png", "/d/shot.png"},
        {"/d/shot.PNG", "jpg", "/d/shot.PNG"}, {"/d/shot.", "jpg", "/d/shot."},
        {"/d/a.b.c", "png", "/d/a.b.c"},       {"/d/.jpg", "png", "/d/.jpg.png"},
        {"/d.x/shot", "png", "/d.x/shot.png"}, {"/d/..", "png", "/d/.."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_default_extension(c.chosen, c.format).native(), c.path) << c.chosen;
}

class SaveAs : public SaveFolder {
  protected:
    // Answers the dialog with `answer` and records what every step was given.
    SaveAsSteps steps(std::optional<std::string> answer) {
        return SaveAsSteps{
            .ask = [this, answer](const SaveDialogRequest& options) -> Result<std::optional<std::string>> {
                asked = options;
                return answer;
            },
            .write = write_image,
            .record =
                [this](const fs::path& path, std::uint32_t width, std::uint32_t height) {
                    // History is written under root/data through the fixture's lock, so a test can
                    // read it back with load_history.
                    return add_history_item(lock, root / "data", path, width, height);
                },
            .toast = [this](std::string_view text) { toasts.emplace_back(text); },
        };
    }

    std::optional<SaveDialogRequest> asked;
    std::vector<std::string> toasts;
    HistoryLock lock;
};

TEST_F(SaveAs, ChosenNameDecidesNameAndFormat) {
    struct Case {
        const char* typed;
        const char* format;
        const char* saved;
        bool jpeg;
    };
    // The typed name's own extension decides the encoder: jpg or jpeg in any case gives JPEG, and
    // any other extension, or a bare dot, gives PNG. Only a name without an extension takes the
    // extension and encoder of the format setting.
    const Case cases[] = {
        {"shot", "png", "shot.png", false},     {"shot", "jpg", "shot.jpg", true},
        {"shot.PNG", "jpg", "shot.PNG", false}, {"shot.", "jpg", "shot.", false},
        {"x.JPEG", "png", "x.JPEG", true},      {"x.Jpg", "png", "x.Jpg", true},
        {"x.jpg", "png", "x.jpg", true},        {"x.gif", "jpg", "x.gif", false},
        {".jpg", "png", ".jpg.png", false},     {"a.", "png", "a.", false},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder name, built from the typed name and the format.
        const fs::path folder = root / fmt::format("case-{}-{}", c.typed, c.format);
        auto saved = save_with_dialog(small_image(), save_settings(folder, "Shot", c.format),
                                      steps((folder / c.typed).string()));
        ASSERT_TRUE(saved) << c.typed << ": " << app_error_text(saved.error());
        // The outer result is the success of the save, and the inner optional is empty only when
        // the dialog was cancelled.
        ASSERT_TRUE(*saved);
        EXPECT_EQ(**saved, folder / c.saved);
        EXPECT_EQ(is_jpeg(**saved), c.jpeg) << c.typed;
        EXPECT_EQ(is_png(**saved), !c.jpeg) << c.typed;
        EXPECT_EQ(toasts.back(), fmt::format("Saved {}", c.saved));
    }
}

TEST_F(SaveAs, SavedFileIsRecordedAndAnnounced) {
    const fs::path target = root / "out" / "shot.png";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "old content";
    const RgbaBuffer image = small_image(5, 4);
    auto saved = save_with_dialog(image, save_settings(root / "never-made", "Shot", "png"),
                                  steps("file://" + (root / "out" / "shot").string()));
    ASSERT_TRUE(saved) << app_error_text(saved.error());
    EXPECT_EQ(**saved, target);
    EXPECT_EQ(decode_image_file(target).value(), image) << "an existing file is replaced";
    EXPECT_FALSE(fs::exists(root / "never-made")) << "the dialog's folder is not created";
    EXPECT_EQ(asked->starting_folder, (root / "never-made").string());
    // Only the start of the default name is checked, because the rest comes from the current time.
    EXPECT_EQ(asked->default_name.substr(0, 4), "Shot");

    const auto history = load_history(root / "data" / "history.json");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].path, target.string());
    EXPECT_EQ(history[0].width, 5u);
    EXPECT_EQ(history[0].height, 4u);
    EXPECT_EQ(toasts, std::vector<std::string>{"Saved shot.png"});
}

TEST_F(SaveAs, CancelledDialogDoesNothing) {
    auto saved = save_with_dialog(small_image(), save_settings(root, "Shot", "png"), steps(std::nullopt));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(*saved);
    EXPECT_TRUE(toasts.empty());
    // A cancelled dialog writes no history, so not even the data folder appears.
    EXPECT_FALSE(fs::exists(root / "data"));
    EXPECT_TRUE(names_in(root).empty());
}

TEST_F(SaveAs, FailuresStopTheFlowWithoutRollingBackAndAFailedEntryKeepsTheSave) {
    // A URL that is no local file.
    auto not_local =
        save_with_dialog(small_image(), save_settings(root, "Shot", "png"), steps("sftp://host/x.png"));
    ASSERT_FALSE(not_local);
    EXPECT_EQ(app_error_text(not_local.error()), "URL is not a valid path");

    // The history cannot be written: the file is saved all the same, and the toast says what failed.
    std::ofstream(root / "data") << "a file where the data folder belongs";
    auto unrecorded = save_with_dialog(small_image(), save_settings(root, "Shot", "png"),
                                       steps((root / "kept.png").string()));
    ASSERT_TRUE(unrecorded) << app_error_text(unrecorded.error());
    EXPECT_EQ(**unrecorded, root / "kept.png");
    EXPECT_TRUE(is_png(root / "kept.png"));
    EXPECT_EQ(toasts, std::vector<std::string>{
                          "Saved kept.png, but not added to the history: File exists (os error 17)"});
    toasts.clear();

    // The image cannot be written: no history entry either.
    fs::remove(root / "data");
    auto unwritten = save_with_dialog(small_image(), save_settings(root, "Shot", "png"),
                                      steps((root / "kept.png" / "x.png").string()));
    ASSERT_FALSE(unwritten);
    EXPECT_EQ(unwritten.error().kind(), AppError::Kind::Io);
    EXPECT_FALSE(fs::exists(root / "data" / "history.json"));
    EXPECT_TRUE(toasts.empty());
}
