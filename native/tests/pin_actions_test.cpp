/*
 * Tests how actions on a pin window are run. run_pin_action picks a step from PinActionSteps by
 * the action's name and runs it on an image. pin_action looks the pin's image up in CaptureState
 * and hands it to a given runner. RecordedSteps stands in for the real steps, logging every call
 * so that the order of steps and the closing toast can be compared. The fixture stores one image
 * under "pin-1" and can close it through close_pin. Its tests cover unknown and closed pins, a
 * poisoned pins lock, a runner that throws, and two actions running at once on the same pin.
 */
#include "app/pin_actions.h"
#include "rgba_test_support.h"

#include "app/commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace glintra {
namespace {

using namespace std::chrono_literals;

// 3×2 pixels at four bytes each, with all 24 byte values distinct, so a shifted or reordered copy
// fails the comparison.
const RgbaBuffer image{
    3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}};

// Steps that write down what they were asked, in order, and fail where told to.
struct RecordedSteps {
    // Each step appends its name here; record and toast append a formatted line with their
    // arguments instead.
    std::vector<std::string> calls;
    std::string failing; // the step that fails, by name

    // A step succeeds unless its name equals failing, so when failing names no step, every step
    // succeeds.
    Result<void> outcome(const std::string& step) {
        if (step == failing)
            return fail(step + " failed");
        return {};
    }
    void check_image(RgbaView seen) {
        EXPECT_EQ(owned(seen), image) << "every step works on the pin's image";
    }

    // The lambdas capture this, so the RecordedSteps object must outlive the returned steps; each
    // test keeps it on the stack across the call.
    PinActionSteps steps() {
        PinActionSteps s;
        s.save_as = [this](RgbaView img) {
            check_image(img);
            calls.push_back("save_as");
            return outcome("save_as");
        };
        s.copy = [this](RgbaView img) {
            check_image(img);
            calls.push_back("copy");
            return outcome("copy");
        };
        // On success, save returns a fixed path, and that path is what the expected record and
        // toast lines name.
        s.save = [this](RgbaView img) -> Result<std::filesystem::path> {
            check_image(img);
            calls.push_back("save");
            if (auto done = outcome("save"); !done)
                return fail(done.error());
            return std::filesystem::path("/pictures/Glintra 2025-03-01 (2).png");
        };
        // w and h come from the image, which gives the "3x2" in the expected lines.
        s.record = [this](const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
            calls.push_back(fmt::format("record {} {}x{}", path.string(), w, h));
            return outcome("record");
        };
        s.toast = [this](std::string_view text) { calls.push_back(fmt::format("toast {}", text)); };
        return s;
    }
};

// failing defaults to no failing step. The expected calls show copy followed by a toast, and save
// followed by record with the full path and a toast naming only the file. save_as runs its step
// alone.
TEST(RunPinAction, ChoosesTheActionByItsExactNameAndEndsWithTheToast) {
    struct Case {
        std::string action;
        std::vector<std::string> calls;
        std::string failing = {};
    } cases[] = {
        {"copy", {"copy", "toast Copied to clipboard"}},
        {"save",
         {"save", "record /pictures/Glintra 2025-03-01 (2).png 3x2",
          "toast Saved Glintra 2025-03-01 (2).png"}},
        // The flow shows its own toast, and a cancelled dialog is no error.
        {"save_as", {"save_as"}},
        // The file is written and only the history refused it: a save all the same, told in full.
        {"save",
         {"save", "record /pictures/Glintra 2025-03-01 (2).png 3x2",
          "toast Saved Glintra 2025-03-01 (2).png, but not added to the history: record failed"},
         "record"},
    };
    for (const auto& c : cases) {
        RecordedSteps recorded;
        recorded.failing = c.failing;
        auto done = run_pin_action(recorded.steps(), image, c.action);
        EXPECT_TRUE(done) << c.action << ": " << app_error_text(done.error());
        EXPECT_EQ(recorded.calls, c.calls) << c.action;
    }
}

// Names are compared exactly: a different case, separator, trailing space or newline is refused
// before any step runs.
TEST(RunPinAction, RefusesEveryOtherNameWithoutTouchingAnything) {
    for (std::string action : {"Save", "COPY", "save-as", "saveAs", "save ", "", "pin", "copy\n"}) {
        RecordedSteps recorded;
        auto done = run_pin_action(recorded.steps(), image, action);
        ASSERT_FALSE(done) << '"' << action << '"';
        EXPECT_EQ(app_error_text(done.error()), "Unknown pin action") << '"' << action << '"';
        EXPECT_TRUE(recorded.calls.empty()) << '"' << action << '"';
    }
}

// The failing step's error comes back unchanged, and no step after it runs, not even the toast.
TEST(RunPinAction, StopsAtTheFirstFailingStepWithoutAToast) {
    struct Case {
        std::string action;
        std::string failing;
        std::vector<std::string> calls;
    } cases[] = {
        {"copy", "copy", {"copy"}},
        {"save", "save", {"save"}},
        {"save_as", "save_as", {"save_as"}},
    };
    for (const auto& c : cases) {
        RecordedSteps recorded;
        recorded.failing = c.failing;
        auto done = run_pin_action(recorded.steps(), image, c.action);
        ASSERT_FALSE(done) << c.action << " with " << c.failing << " failing";
        EXPECT_EQ(app_error_text(done.error()), c.failing + " failed");
        EXPECT_EQ(recorded.calls, c.calls) << c.action << " with " << c.failing << " failing";
    }
}

class PinActionTest : public ::testing::Test {
  protected:
    // Before each test the pins map holds one entry, "pin-1", mapped to the test image.
    void SetUp() override { (**state.pins.lock())["pin-1"] = shared(image); }

    // Closes the pin the way the close_pin command does, with a window that closes fine.
    void close() {
        // The callback stands for closing the pin's window, and here it always succeeds.
        ASSERT_TRUE(close_pin(state, "pin-1", []() -> shell::Result<void> { return {}; }));
    }
    // Copies the stored image out so tests can check it was not changed by an action.
    RgbaBuffer stored() { return owned((*state.pins.lock())->at("pin-1")); }

    CaptureState state;
};

// run's result is returned as is, success or the error with its text.
TEST_F(PinActionTest, RunsTheActionOnTheCallingPinsImageAndAnswersWhatItGives) {
    std::vector<std::string> seen;
    auto run = [&](RgbaView img, const std::string& action) -> Result<void> {
        EXPECT_EQ(owned(img), image);
        seen.push_back(action);
        if (action == "save")
            return fail("No space left on device (os error 28)");
        return {};
    };
    EXPECT_TRUE(pin_action(state, "pin-1", "copy", run));
    auto failed = pin_action(state, "pin-1", "save", run);
    ASSERT_FALSE(failed);
    EXPECT_EQ(app_error_text(failed.error()), "No space left on device (os error 28)");
    EXPECT_EQ(seen, (std::vector<std::string>{"copy", "save"}));
    EXPECT_EQ(stored(), image) << "an action never changes the pins map";
}

// runs staying at 0 shows the lookup fails before the runner is called.
TEST_F(PinActionTest, APinThatIsGoneOrNeverWasIsNotFound) {
    int runs = 0;
    auto run = [&](RgbaView, const std::string&) -> Result<void> {
        ++runs;
        return {};
    };
    // A window that is no pin at all, e.g. an overlay that sends the command.
    EXPECT_EQ(app_error_text(pin_action(state, "overlay-0", "copy", run).error()), "Pin not found");

    close();
    for (std::string action : {"copy", "save", "save_as", "Save"}) {
        auto done = pin_action(state, "pin-1", action, run);
        ASSERT_FALSE(done) << action;
        EXPECT_EQ(app_error_text(done.error()), "Pin not found") << action;
    }
    EXPECT_EQ(app_error_text(pin_info(state, "pin-1").error()), "Pin not found");
    EXPECT_EQ(runs, 0);
}

// Leaving the scope by an exception while the guard is alive poisons the lock, as the last checks
// confirm.
TEST_F(PinActionTest, APoisonedPinsLockAnswersWithoutRunningAndStaysPoisoned) {
    try {
        auto guard = state.pins.lock();
        throw std::runtime_error("a thread died holding the pins");
    } catch (const std::runtime_error&) {
    }
    int runs = 0;
    auto run = [&](RgbaView, const std::string&) -> Result<void> {
        ++runs;
        return {};
    };
    // Two attempts show that reporting the poisoned lock does not clear it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto done = pin_action(state, "pin-1", "copy", run);
        ASSERT_FALSE(done);
        EXPECT_EQ(app_error_text(done.error()), "Pin lock poisoned");
    }
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(state.pins.is_poisoned());
    EXPECT_EQ(app_error_text(pin_lock_poisoned(shell::Poisoned{})), "Pin lock poisoned");
}

// The thrown message comes back prefixed with "task panicked: ". The lock stays unpoisoned because
// the runner ran after the lock was released.
TEST_F(PinActionTest, AnActionThatDiesAnswersWithTheRuntimesText) {
    auto done = pin_action(state, "pin-1", "copy", [](RgbaView, const std::string&) -> Result<void> {
        throw std::runtime_error("clipboard owner vanished");
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(app_error_text(done.error()), "task panicked: clipboard owner vanished");
    EXPECT_EQ(stored(), image);
    EXPECT_FALSE(state.pins.is_poisoned()) << "the lock was not held while the action ran";
}

// A save dialog may stay open for minutes: meanwhile the same pin runs other actions and may be
// closed, each action keeping the image it started with.
TEST_F(PinActionTest, ActionsRunTogetherOnTheirOwnCopiesWithoutHoldingThePins) {
    // inside counts the actions that have entered run, and closed is set by the main thread once
    // the pin is closed.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool closed = false;
    auto run = [&](RgbaView img, const std::string& action) -> Result<void> {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        // run holds the mutex, and wait_for releases it while waiting, so both actions can be
        // inside at once. The 20-second limits turn a hang into a failure.
        if (action == "save_as") {
            // Hold on like a dialog until the other action has run and the pin was closed.
            if (!changed.wait_for(lock, 20s, [&] { return closed; }))
                return fail("the pin was never closed");
        } else if (!changed.wait_for(lock, 20s, [&] { return inside == 2; })) {
            return fail("the actions did not run at the same time");
        }
        if (owned(img) != image)
            return fail(action + " saw another image");
        return {};
    };

    // copy can only return after save_as has entered run, so once copy returns, save_as is blocked
    // waiting for the close. When it resumes, its image must still match even though the pin is
    // gone.
    std::thread dialog([&] {
        auto done = pin_action(state, "pin-1", "save_as", run);
        EXPECT_TRUE(done) << app_error_text(done.error());
    });
    auto copied = pin_action(state, "pin-1", "copy", run);
    EXPECT_TRUE(copied) << app_error_text(copied.error());
    EXPECT_EQ(stored(), image) << "both copies left the stored image as it was";
    close();
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    changed.notify_all();
    dialog.join();
    // After the close, a new action on the pin finds nothing.
    EXPECT_EQ(app_error_text(pin_action(state, "pin-1", "copy", run).error()), "Pin not found");
}

} // namespace
} // namespace glintra
