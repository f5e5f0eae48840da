/*
 * Tests the accelerator parser and the global-shortcut service, first without any display and then
 * against a live X server. Parsing cases check canonical text, equality and the exact error
 * messages. Under X, the fixture takes a keyboard lock shared across processes, opens a second
 * connection that plays another client, and launches a service whose handler feeds an Events
 * recorder. Each test presses keys with the xdotool command and then waits on the recorder.
 * Members are declared so that the lock is taken before any grab and given back after the service
 * and both connections are gone.
 */
#include "shell/services/shortcuts.h"

// Before Xlib, whose macros (None, Bool, …) would break the test framework's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using shell::parse_accelerator;
using shell::ShortcutState;

// ---- Parsing

TEST(ParseAccelerator, ValidTextsAndTheirCanonicalForm) {
    // Each pair is an input and its expected canonical text. The cases show that modifiers come
    // out in the fixed order Ctrl, Super, Alt, Shift whatever the input order:
    // "Shift+Alt+Super+CmdOrCtrl+Z" gives "Ctrl+Super+Alt+Shift+Z". They also show that aliases
    // such as Return, Esc, "-", "/" and "`" map to one spelling, and that spaces and tabs around
    // parts are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"CmdOrCtrl+Shift+2", "Ctrl+Shift+2"},
        {"CommandOrControl+A", "Ctrl+A"},
        {"Control+Alt+Delete", "Ctrl+Alt+Delete"},
        {"Super+Alt+P", "Super+Alt+P"},
        {"Meta+p", "Super+P"},
        {"Shift+Alt+Super+CmdOrCtrl+Z", "Ctrl+Super+Alt+Shift+Z"},
        {"PrintScreen", "PrintScreen"},
        {"printscreen", "PrintScreen"},
        {"A", "A"},
        {"0", "0"},
        {"F1", "F1"},
        {"shift+f24", "Shift+F24"},
        {"Alt+Up", "Alt+Up"},
        {"Ctrl+PageDown", "Ctrl+PageDown"},
        {"Ctrl+Space", "Ctrl+Space"},
        {"Ctrl+Return", "Ctrl+Enter"},
        {"Alt+Esc", "Alt+Escape"},
        {"Ctrl+-", "Ctrl+Minus"},
        {"Ctrl+Minus", "Ctrl+Minus"},
        {"Ctrl+/", "Ctrl+Slash"},
        {"Ctrl+`", "Ctrl+Backquote"},
        {"Ctrl+BracketLeft", "Ctrl+BracketLeft"},
        {" Ctrl + Shift + 2 ", "Ctrl+Shift+2"},
        {"\tAlt+\tTab", "Alt+Tab"},
        {"CmdOrCtrl+Ctrl+A", "Ctrl+A"}, // the same modifier twice is still one modifier
    };
    for (const auto& [text, canonical] : cases) {
        auto shortcut = parse_accelerator(text);
        // The streamed message is evaluated only when the assertion fails, so error() is read only
        // on an error result, and ASSERT stops before the success value is used.
        ASSERT_TRUE(shortcut) << text << ": " << shortcut.error().text;
        EXPECT_EQ(shortcut->text(), canonical) << text;
        // The canonical text names the same shortcut.
        EXPECT_EQ(parse_accelerator(shortcut->text()).value(), *shortcut) << text;
    }
}

TEST(ParseAccelerator, InvalidTextsSayWhatIsWrong) {
    // Messages are compared verbatim, so any change of wording in the parser must be made here
    // too. Function keys are accepted from F1 to F24 only, an unknown modifier name is reported as
    // an unknown key, and a non-ASCII key name is quoted back byte for byte.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty accelerator"},
        {"   ", "empty accelerator"},
        {"Ctrl+", "empty key name next to \"+\""},
        {"+A", "empty key name next to \"+\""},
        {"Ctrl++A", "empty key name next to \"+\""},
        {"Ctrl+ +A", "empty key name next to \"+\""},
        {"Ctrl+Shift", "no key after the modifiers"},
        {"Ctrl+Foo", "unknown key \"Foo\""},
        {"Ctrl+F25", "unknown key \"F25\""},
        {"F0", "unknown key \"F0\""},
        {"Ctrl+AB", "unknown key \"AB\""},
        {"Ctrl+\xC3\xA4", "unknown key \"\xC3\xA4\""},
        {"Hyper+A", "unknown key \"Hyper\""},
        {"A+B", "more than one key: \"A\" and \"B\""},
        {"Ctrl+A+Space", "more than one key: \"A\" and \"Space\""},
        {"A+Ctrl", "modifier \"Ctrl\" after the key \"A\"; modifiers come first"},
    };
    // ASSERT_FALSE ends the test before error() could be read from a success value.
    for (const auto& [text, message] : cases) {
        auto shortcut = parse_accelerator(text);
        ASSERT_FALSE(shortcut) << text;
        EXPECT_EQ(shortcut.error().text, message) << text;
    }
}

TEST(ParseAccelerator, SpellingDoesNotMatterButModifiersDo) {
    // Whole-shortcut equality ignores case and spacing.
    EXPECT_EQ(parse_accelerator("ctrl+a").value(), parse_accelerator("Control + A").value());
    // Only the ids are compared here, showing that the order in which modifiers are written does
    // not change the id.
    EXPECT_EQ(parse_accelerator("CmdOrCtrl+Shift+2").value().id,
              parse_accelerator("shift+ctrl+2").value().id);
    EXPECT_NE(parse_accelerator("Ctrl+A").value(), parse_accelerator("Ctrl+Shift+A").value());
    EXPECT_NE(parse_accelerator("Ctrl+A").value(), parse_accelerator("Alt+A").value());
    EXPECT_NE(parse_accelerator("Ctrl+A").value().id, parse_accelerator("Ctrl+B").value().id);
}

// ---- The service without a display

TEST(GlobalShortcutService, WithoutADisplayEveryRegistrationFailsWithTheReason) {
    // Never launched, so it refuses every registration with this fixed text. A null handler is
    // accepted as long as nothing is pressed.
    shell::GlobalShortcutService unstarted(nullptr);
    EXPECT_EQ(unstarted.register_accelerator("Ctrl+A").error().text,
              "the global-shortcut service is not running");

    // The second argument names a display that is not expected to exist. Launching still succeeds,
    // and the display failure is reported on each registration instead.
    shell::GlobalShortcutService service(nullptr, ":9876");
    ASSERT_TRUE(service.launch()); // a missing display does not stop the application
    EXPECT_EQ(service.register_accelerator("Ctrl+A").error().text, "cannot open the X11 display \":9876\"");
    // A malformed accelerator reports its parse error rather than the display error.
    EXPECT_EQ(service.register_accelerator("Ctrl+").error().text, "empty key name next to \"+\"");
    service.unregister_all(); // harmless
    EXPECT_FALSE(service.is_registered(parse_accelerator("Ctrl+A").value()));
}

// ---- Under X

struct DisplayCloser {
    // Deleter so that a DisplayPtr closes its connection on reset or destruction.
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Records the handler's calls and lets the test wait for them.
class Events {
  public:
    // The lambda captures this, so the Events object must outlive every service holding the
    // handler. The service calls it from its own thread, hence the mutex around the shared vector.
    shell::GlobalShortcutService::Handler handler() {
        return [this](const shell::Shortcut& shortcut, ShortcutState state) {
            std::lock_guard lock(mutex_);
            seen_.emplace_back(shortcut.text(), state);
            changed_.notify_all();
        };
    }
    // Waits until count events have arrived (or 5 s), then gives what arrived.
    std::vector<std::pair<std::string, ShortcutState>> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate covers events that arrived before the wait and spurious wakeups. On
        // timeout fewer entries come back, which the tests catch with their size assertions.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= count; });
        // Returns a copy made under the lock, so the caller reads it without racing further
        // handler calls.
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, ShortcutState>> seen_;
};

// The keyboard of a display is shared: tests that grab keys and press them take turns, also across
// the test processes that ctest runs side by side.
class KeyboardTurn {
  public:
    // Constructed only after SetUp has checked that DISPLAY is set.
    KeyboardTurn() {
        std::string name = std::getenv("DISPLAY");
        // A display name such as ":1" becomes "_1", so it fits in one file name and each display
        // gets a lock of its own.
        for (auto& c : name)
            if (c == '/' || c == ':')
                c = '_';
        fd_ =
            ::open(("/tmp/.glintra-keyboard-" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // flock blocks until whoever holds the lock closes its descriptor. If the file cannot be
        // opened, the test runs without taking turns.
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~KeyboardTurn() {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    KeyboardTurn(const KeyboardTurn&) = delete;
    KeyboardTurn& operator=(const KeyboardTurn&) = delete;

  private:
    int fd_ = -1;
};

// Gives the status that std::system returns for the shell command; the tests treat 0 as success.
int xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments).c_str());
}

class X11Shortcuts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under scripts/with-session)";
        // Taken before the second connection opens and before the service launches, so no grab
        // happens outside this process's turn.
        turn.emplace();
        // A null name opens the display named by $DISPLAY.
        other.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(other) << "cannot open $DISPLAY";
        ASSERT_TRUE(service.launch());
    }
    void TearDown() override {
        service.shutdown();
        other.reset();
    }

    // Another X client grabs keysym with the given modifier mask; gives whether the server accepted.
    static bool grab_elsewhere(Display* d, KeySym keysym, unsigned mask) {
        // Static because the error handler must be a captureless lambda, convertible to a plain
        // function pointer, and so can reach only static storage. It is reset on every call.
        static int failures;
        failures = 0;
        // The handler is process-wide, so the previous one is kept and put back right after the
        // sync.
        auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
            ++failures;
            return 0;
        });
        XGrabKey(d, XKeysymToKeycode(d, keysym), mask, DefaultRootWindow(d), False, GrabModeAsync,
                 GrabModeAsync);
        // XSync waits for the server's reply, so the error for a refused grab reaches the
        // temporary handler before the previous one is restored.
        XSync(d, False);
        XSetErrorHandler(previous);
        return failures == 0;
    }
    static void ungrab_elsewhere(Display* d, KeySym keysym, unsigned mask) {
        // Keycode and mask must match the earlier grab exactly. The sync makes the release take
        // effect before the test goes on.
        XUngrabKey(d, XKeysymToKeycode(d, keysym), mask, DefaultRootWindow(d));
        XSync(d, False);
    }

    // Optional so it can be taken in SetUp, after the DISPLAY check, rather than at construction.
    // Declared first, so it is destroyed after every other member.
    std::optional<KeyboardTurn> turn; // taken first, given back last
    Events events;
    // Declared after events, so it is destroyed first and no handler call can reach a destroyed
    // recorder.
    shell::GlobalShortcutService service{events.handler()};
    DisplayPtr other;
};

TEST_F(X11Shortcuts, APressAndReleaseReachTheHandler) {
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+K"));
    // Looked up by a differently spelled but equal shortcut.
    EXPECT_TRUE(service.is_registered(parse_accelerator("control+alt+k").value()));
    // "key" sends a press and then a release, hence the two events awaited.
    ASSERT_EQ(xdotool("key ctrl+alt+k"), 0);
    const auto seen = events.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::pair(std::string("Ctrl+Alt+K"), ShortcutState::Pressed));
    EXPECT_EQ(seen[1], std::pair(std::string("Ctrl+Alt+K"), ShortcutState::Released));
}

TEST_F(X11Shortcuts, LockKeysDoNotHideAShortcut) {
    ASSERT_TRUE(service.register_accelerator("Ctrl+Shift+F9"));
    // With CapsLock on, the press carries LockMask; the grab of that variant still catches it.
    ASSERT_EQ(xdotool("key Caps_Lock"), 0);
    const int pressed = xdotool("key ctrl+shift+F9");
    // Caps Lock is toggled back before the press's status is checked, so a failed press does not
    // leave Caps Lock on for later tests.
    ASSERT_EQ(xdotool("key Caps_Lock"), 0);
    ASSERT_EQ(pressed, 0);
    const auto seen = events.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::pair(std::string("Ctrl+Shift+F9"), ShortcutState::Pressed));
}

TEST_F(X11Shortcuts, OtherKeysAndOtherModifiersAreNotReported) {
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+K"));
    // The extra Shift is not an exact match, so it is not reported, and the first event seen must
    // come from the next press.
    ASSERT_EQ(xdotool("key ctrl+alt+shift+k"), 0); // not grabbed: goes elsewhere
    ASSERT_EQ(xdotool("key ctrl+alt+k"), 0);
    const auto seen = events.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "Ctrl+Alt+K");
}

TEST_F(X11Shortcuts, ReleasingTheModifiersFirstStillReportsTheRelease) {
    ASSERT_TRUE(service.register_accelerator("Alt+F8"));
    // Alt goes up before F8, so the modifiers no longer match when F8 is released, yet the release
    // is still reported.
    ASSERT_EQ(xdotool("keydown alt keydown F8 keyup alt keyup F8"), 0);
    const auto seen = events.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], std::pair(std::string("Alt+F8"), ShortcutState::Released));
}

TEST_F(X11Shortcuts, AKeyHeldByAnotherClientFailsWithAClearText) {
    // The second connection holds Ctrl+Alt+J before the service asks for it.
    ASSERT_TRUE(grab_elsewhere(other.get(), XK_j, ControlMask | Mod1Mask));
    auto result = service.register_accelerator("Ctrl+Alt+J");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "the key combination is held by another program");
    EXPECT_FALSE(service.is_registered(parse_accelerator("Ctrl+Alt+J").value()));

    // Once the other client lets go, the same shortcut can be had.
    ungrab_elsewhere(other.get(), XK_j, ControlMask | Mod1Mask);
    EXPECT_TRUE(service.register_accelerator("Ctrl+Alt+J"));
}

TEST_F(X11Shortcuts, AFailedRegistrationLeavesNoVariantGrabbed) {
    // The other client holds only the CapsLock variant, so the plain grab would have succeeded.
    ASSERT_TRUE(grab_elsewhere(other.get(), XK_u, ControlMask | Mod1Mask | LockMask));
    ASSERT_FALSE(service.register_accelerator("Ctrl+Alt+U"));

    // A third client is needed because the second one's own earlier grab would not conflict with a
    // new grab of its own. Only a fresh client can tell whether the service still holds the plain
    // variant.
    DisplayPtr third(XOpenDisplay(nullptr));
    ASSERT_TRUE(third);
    EXPECT_TRUE(grab_elsewhere(third.get(), XK_u, ControlMask | Mod1Mask))
        << "the plain variant was left grabbed";
}

TEST_F(X11Shortcuts, UnregisterAllReleasesEveryGrab) {
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+K"));
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+L"));
    // The duplicate check works on the parsed shortcut, so a different spelling of Ctrl+Alt+L is
    // still refused.
    auto again = service.register_accelerator("control + alt + l");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "it is already registered by this program");

    service.unregister_all();
    EXPECT_FALSE(service.is_registered(parse_accelerator("Ctrl+Alt+K").value()));
    EXPECT_FALSE(service.is_registered(parse_accelerator("Ctrl+Alt+L").value()));
    // Both the plain and the Caps Lock variants can now be grabbed elsewhere, so every variant was
    // released. These grabs by the second connection last until TearDown closes it.
    EXPECT_TRUE(grab_elsewhere(other.get(), XK_k, ControlMask | Mod1Mask));
    EXPECT_TRUE(grab_elsewhere(other.get(), XK_l, ControlMask | Mod1Mask | LockMask));
}

TEST_F(X11Shortcuts, SuspendedShortcutsLetTheirKeysGoUntilTheLastHolderResumes) {
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+K"));
    // Two distinct holders; the keys come back only when both have resumed.
    service.suspend("settings");
    service.suspend("another window");
    // The key is free for others, and its presses reach no handler.
    ASSERT_TRUE(grab_elsewhere(other.get(), XK_k, ControlMask | Mod1Mask));
    ungrab_elsewhere(other.get(), XK_k, ControlMask | Mod1Mask);
    ASSERT_EQ(xdotool("key ctrl+alt+k"), 0);
    // Registrations meanwhile are checked, but grab nothing.
    ASSERT_TRUE(grab_elsewhere(other.get(), XK_j, ControlMask | Mod1Mask));
    // While suspended, a combination held elsewhere is still refused, so registration still probes
    // the server.
    EXPECT_FALSE(service.register_accelerator("Ctrl+Alt+J"));
    ungrab_elsewhere(other.get(), XK_j, ControlMask | Mod1Mask);
    // Ctrl+Alt+L is recorded as registered but left ungrabbed, as the successful grab by the other
    // client that follows shows.
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+L"));
    EXPECT_TRUE(service.is_registered(parse_accelerator("Ctrl+Alt+L").value()));
    ASSERT_TRUE(grab_elsewhere(other.get(), XK_l, ControlMask | Mod1Mask));
    ungrab_elsewhere(other.get(), XK_l, ControlMask | Mod1Mask);

    service.resume("settings");
    service.resume("settings"); // a holder counts once
    ASSERT_TRUE(grab_elsewhere(other.get(), XK_k, ControlMask | Mod1Mask)) << "one holder is left";
    ungrab_elsewhere(other.get(), XK_k, ControlMask | Mod1Mask);

    service.resume("another window");
    // After the last resume, both the shortcut registered before suspending and the one registered
    // during the suspension are grabbed again, Caps Lock variant included.
    EXPECT_FALSE(grab_elsewhere(other.get(), XK_k, ControlMask | Mod1Mask));
    EXPECT_FALSE(grab_elsewhere(other.get(), XK_l, ControlMask | Mod1Mask | LockMask));
    ASSERT_EQ(xdotool("key ctrl+alt+k"), 0);
    const auto seen = events.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::pair(std::string("Ctrl+Alt+K"), ShortcutState::Pressed));
}

TEST_F(X11Shortcuts, AShortcutTakenWhileSuspendedIsDroppedOnResume) {
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+K"));
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+L"));
    service.suspend("settings");
    // Only the variant with Mod2Mask added is taken, so on resume just one of Ctrl+Alt+K's
    // variants can no longer be grabbed.
    ASSERT_TRUE(grab_elsewhere(other.get(), XK_k, ControlMask | Mod1Mask | Mod2Mask));
    service.resume("settings");
    // That partial failure drops Ctrl+Alt+K altogether, while Ctrl+Alt+L, which regrabbed fully,
    // stays.
    EXPECT_FALSE(service.is_registered(parse_accelerator("Ctrl+Alt+K").value()));
    EXPECT_TRUE(service.is_registered(parse_accelerator("Ctrl+Alt+L").value()));

    DisplayPtr third(XOpenDisplay(nullptr));
    ASSERT_TRUE(third);
    // The plain variant, which the service could regrab, must have been released again along with
    // the dropped shortcut.
    EXPECT_TRUE(grab_elsewhere(third.get(), XK_k, ControlMask | Mod1Mask))
        << "the variants that were free are let go with the dropped shortcut";
    EXPECT_FALSE(grab_elsewhere(third.get(), XK_l, ControlMask | Mod1Mask));
}

TEST_F(X11Shortcuts, AHeldKeyIsOnePressAndOneRelease) {
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+K"));
    ASSERT_TRUE(service.register_accelerator("Ctrl+Alt+L"));
    // Held past the server's repeat delay (660 ms unless set otherwise), the key repeats; a repeat
    // would come before the press of the other shortcut, which marks the end.
    ASSERT_EQ(xdotool("keydown ctrl+alt+k sleep 1.5 keyup k keyup alt keyup ctrl key ctrl+alt+l"), 0);
    const auto seen = events.wait_for(4);
    const std::vector<std::pair<std::string, ShortcutState>> expected = {
        {"Ctrl+Alt+K", ShortcutState::Pressed},
        {"Ctrl+Alt+K", ShortcutState::Released},
        {"Ctrl+Alt+L", ShortcutState::Pressed},
        {"Ctrl+Alt+L", ShortcutState::Released},
    };
    // Comparing the whole sequence rules out any extra press caused by key repeat.
    EXPECT_EQ(seen, expected);
}

// On the main thread the toolkit's display is in use, and libraries there (WebKit, the toolkit
// itself) trap the errors of their requests with a process-wide error handler of their own. Grabs
// on the service thread, refused or not, must neither replace that handler nor take its errors.
TEST_F(X11Shortcuts, GrabsLeaveTheMainThreadsErrorHandlingAlone) {
    // Forces the X11 backend so that GDK_DISPLAY_XDISPLAY gives a real Xlib connection.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GdkDisplay* toolkit = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(toolkit);
    // A window that is gone: every request on it fails with BadWindow.
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    // The sync makes sure the window is destroyed before the unmap requests below refer to it.
    XSync(display, False);
    // With the second connection holding Ctrl+Alt+J, every registration of it in the loop is
    // refused, producing X errors on the service's side.
    ASSERT_TRUE(grab_elsewhere(other.get(), XK_j, ControlMask | Mod1Mask));

    // Setting a null handler returns the current one, which is put straight back; this is how the
    // toolkit's handler is read.
    const XErrorHandler toolkit_handler = XSetErrorHandler(nullptr);
    XSetErrorHandler(toolkit_handler);

    std::atomic<bool> done = false;
    std::vector<std::string> wrong; // the registrations' faults, read once the thread is joined
    // Each of 150 rounds does one refused and one free registration and then unregisters all. This
    // keeps the service's grab errors overlapping the main thread's loop.
    std::thread registering([&] {
        for (int i = 0; i < 150; ++i) {
            auto taken = service.register_accelerator("Ctrl+Alt+J");
            // Anything but that exact refusal is recorded as a fault.
            if (taken || taken.error().text != "the key combination is held by another program")
                wrong.push_back(taken ? "Ctrl+Alt+J was registered" : taken.error().text);
            if (auto free = service.register_accelerator("Ctrl+Alt+K"); !free)
                wrong.push_back(free.error().text);
            service.unregister_all();
        }
        done = true;
    });

    // Static so the captureless handler lambda can reach it.
    static std::atomic<int> trapped;
    int rounds = 0, replaced = 0, missed = 0;
    // The rounds == 0 test guarantees at least one round even if the registering thread finishes
    // first.
    while (!done || rounds == 0) {
        // The toolkit's own trap stays underneath, so an error that reaches its handler is no abort.
        gdk_x11_display_error_trap_push(toolkit);
        trapped = 0;
        // Each round expects exactly one BadWindow in its own handler. Had the service thread
        // swapped the process-wide handler, before would differ from the toolkit's. Had it taken
        // the error, trapped would stay at 0.
        const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent* event) {
            if (event->error_code == BadWindow)
                ++trapped;
            return 0;
        });
        // Unmapping the destroyed window fails with BadWindow, and the sync delivers that error
        // before the handler is restored.
        XUnmapWindow(display, gone);
        XSync(display, False);
        XSetErrorHandler(before);
        // Errors the toolkit's trap caught are discarded rather than reported.
        gdk_x11_display_error_trap_pop_ignored(toolkit);
        replaced += before != toolkit_handler;
        missed += trapped != 1;
        ++rounds;
    }
    registering.join();

    EXPECT_EQ(replaced, 0) << "of " << rounds << " rounds, the handler was another than the toolkit's";
    EXPECT_EQ(missed, 0) << "of " << rounds << " rounds, the main thread's error did not reach its trap";
    // Setting the handler returns the previous one, which must still be the toolkit's after the
    // thread has ended.
    EXPECT_EQ(XSetErrorHandler(toolkit_handler), toolkit_handler);
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

TEST_F(X11Shortcuts, AHandlerThatThrowsDoesNotStopTheService) {
    Events later;
    bool thrown = false;
    // The first call, the press, throws. Only later calls are forwarded to the recorder, so it
    // should see just the release.
    shell::GlobalShortcutService throwing([&](const shell::Shortcut& s, ShortcutState state) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("handler failure");
        }
        later.handler()(s, state);
    });
    ASSERT_TRUE(throwing.launch());
    ASSERT_TRUE(throwing.register_accelerator("Ctrl+Alt+M"));
    ASSERT_EQ(xdotool("key ctrl+alt+m"), 0);
    const auto seen = later.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    // A release arriving shows the service kept delivering events after the handler threw.
    EXPECT_EQ(seen[0].second, ShortcutState::Released);
}

} // namespace
