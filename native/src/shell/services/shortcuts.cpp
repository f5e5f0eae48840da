#include "shell/services/shortcuts.h"

#include "shell/fs.h"
#include "shell/log.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace shell {

namespace {

constexpr std::string_view log_target = "global-shortcut";

// ---- Small owners

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// ---- X errors
//
// A grab that another client holds is refused with BadAccess, and Xlib reports that only through
// the process-wide error handler. The handler is installed around each batch of grabs on the
// service thread and restored right after; errors of other connections go on to the handler that
// was there before.

std::mutex trap_mutex;            // one trap at a time in the process
std::mutex error_mutex;           // guards the three values below
Display* error_display = nullptr; // the connection whose errors are being collected
int error_code = 0;               // its first error
XErrorHandler previous_handler = nullptr;

int collect_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(error_mutex);
        if (display == error_display) {
            if (error_code == 0)
                error_code = event->error_code;
            return 0;
        }
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

// Collects the X errors of display while alive; the destructor syncs first so every request sent
// in its lifetime has been answered.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) : hold_(trap_mutex), display_(display) {
        std::lock_guard lock(error_mutex);
        error_display = display;
        error_code = 0;
        previous_handler = XSetErrorHandler(collect_error);
    }
    // Waits for the server's answer to everything sent so far; gives the first error code, or 0.
    int sync() {
        XSync(display_, False);
        std::lock_guard lock(error_mutex);
        return std::exchange(error_code, 0);
    }
    ~ErrorTrap() {
        XSync(display_, False);
        std::lock_guard lock(error_mutex);
        XSetErrorHandler(previous_handler);
        error_display = nullptr;
        error_code = 0;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

  private:
    std::unique_lock<std::mutex> hold_;
    Display* display_;
};

std::string x_error_text(Display* display, int code) {
    if (code == BadAccess)
        return "the key combination is held by another program";
    char text[256] = {};
    XGetErrorText(display, code, text, sizeof text);
    return fmt::format("X error {} ({})", code, text);
}

unsigned x_modifiers(std::uint32_t modifiers) {
    unsigned mask = 0;
    if (modifiers & ModControl)
        mask |= ControlMask;
    if (modifiers & ModShift)
        mask |= ShiftMask;
    if (modifiers & ModAlt)
        mask |= Mod1Mask;
    if (modifiers & ModSuper)
        mask |= Mod4Mask;
    return mask;
}

} // namespace

// ---- The service

struct GlobalShortcutService::Impl {
    struct Register {
        Shortcut shortcut;
        std::promise<Result<void>> answer;
    };
    struct UnregisterAll {
        std::promise<void> answer;
    };
    struct Suspend {
        bool suspended;
        std::promise<void> answer;
    };
    using Request = std::variant<Register, UnregisterAll, Suspend>;

    // One grabbed shortcut; service thread only.
    struct Grab {
        Shortcut shortcut;
        KeyCode keycode;
        unsigned mask;
        bool pressed = false;
    };

    Handler handler;
    std::string display_name;

    mutable std::mutex mutex; // guards everything down to `registered`
    std::deque<Request> queue;
    bool running = false;
    bool stopping = false;
    std::string unavailable; // why the service cannot grab anything, when it cannot
    std::vector<Shortcut> registered;

    std::thread thread;
    UniqueFd wake_read, wake_write;

    std::set<std::string> holders; // main thread only

    // Service thread only.
    DisplayPtr display;
    std::vector<Grab> grabs;
    bool suspended = false; // the grabs are let go, kept to be made again
    unsigned numlock_mask = Mod2Mask;

    std::array<unsigned, 4> lock_variants() const {
        return {0u, static_cast<unsigned>(LockMask), numlock_mask, LockMask | numlock_mask};
    }

    void wake() {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] auto written = ::write(wake_write.get(), &byte, 1);
    }

    // Queues a request and waits for the service thread; on that thread itself it runs at once. When
    // the thread is not running the request is answered as refused.
    template <class R> auto submit(R request) {
        auto answer = request.answer.get_future();
        if (std::this_thread::get_id() == thread.get_id()) {
            std::deque<Request> one;
            one.emplace_back(std::move(request));
            serve(one);
            return answer.get();
        }
        {
            std::lock_guard lock(mutex);
            if (!running) {
                refuse(request);
                return answer.get();
            }
            queue.emplace_back(std::move(request));
        }
        wake();
        return answer.get();
    }

    void refuse(Register& r) { r.answer.set_value(fail(unavailable)); }
    void refuse(UnregisterAll& u) { u.answer.set_value(); }
    void refuse(Suspend& s) { s.answer.set_value(); }

    unsigned find_numlock_mask(Display* d) const {
        const KeyCode numlock = XKeysymToKeycode(d, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(d);
        if (!map)
            return Mod2Mask;
        unsigned mask = 0;
        for (int index = 0; index < 8 && numlock != 0; ++index)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[index * map->max_keypermod + k] == numlock)
                    mask = 1u << index;
        XFreeModifiermap(map);
        return mask ? mask : Mod2Mask;
    }

    // Grabs keycode with mask in every lock combination; gives the first X error, or 0 with all of
    // them held. A refused combination leaves none held.
    int grab_keys(KeyCode keycode, unsigned mask) {
        Display* d = display.get();
        const Window root = DefaultRootWindow(d);
        ErrorTrap trap(d);
        for (unsigned variant : lock_variants())
            XGrabKey(d, keycode, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
        const int code = trap.sync();
        if (code != 0)
            ungrab_keys(keycode, mask); // ungrabbing a combination we do not hold is harmless
        return code;
    }

    void ungrab_keys(KeyCode keycode, unsigned mask) {
        Display* d = display.get();
        const Window root = DefaultRootWindow(d);
        for (unsigned variant : lock_variants())
            XUngrabKey(d, keycode, mask | variant, root);
    }

    Result<void> grab(const Shortcut& shortcut) {
        Display* d = display.get();
        if (std::any_of(grabs.begin(), grabs.end(), [&](const Grab& g) { return g.shortcut == shortcut; }))
            return fail("it is already registered by this program");
        const KeyCode keycode = XKeysymToKeycode(d, shortcut.key);
        if (keycode == 0)
            return fail(
                fmt::format("the key {} is not on the keyboard", Shortcut{0, shortcut.key, 0}.text()));
        const unsigned mask = x_modifiers(shortcut.modifiers);
        // While suspended the grab is still made, to learn whether another client holds the key,
        // and let go at once.
        if (const int code = grab_keys(keycode, mask); code != 0)
            return fail(x_error_text(d, code));
        if (suspended) {
            ErrorTrap trap(d);
            ungrab_keys(keycode, mask);
        }
        grabs.push_back(Grab{shortcut, keycode, mask});
        return {};
    }

    void ungrab_all() {
        ErrorTrap trap(display.get()); // the server's answers are not interesting, only that none is fatal
        for (const auto& g : grabs)
            ungrab_keys(g.keycode, g.mask);
        grabs.clear();
    }

    void set_suspended(bool on) {
        if (on == suspended)
            return;
        suspended = on;
        if (on) {
            ErrorTrap trap(display.get());
            for (const auto& g : grabs)
                ungrab_keys(g.keycode, g.mask);
            return;
        }
        std::erase_if(grabs, [&](Grab& g) {
            g.pressed = false;
            const int code = grab_keys(g.keycode, g.mask);
            if (code != 0)
                log::warn(log_target, "the shortcut {} is dropped: {}", g.shortcut.text(),
                          x_error_text(display.get(), code));
            return code != 0;
        });
    }

    void publish() {
        std::lock_guard lock(mutex);
        registered.clear();
        for (const auto& g : grabs)
            registered.push_back(g.shortcut);
    }

    void serve(std::deque<Request>& requests) {
        for (auto& request : requests) {
            if (auto* r = std::get_if<Register>(&request)) {
                auto result = grab(r->shortcut);
                publish();
                r->answer.set_value(std::move(result));
            } else if (auto* u = std::get_if<UnregisterAll>(&request)) {
                ungrab_all();
                publish();
                u->answer.set_value();
            } else {
                auto& change = std::get<Suspend>(request);
                set_suspended(change.suspended);
                publish();
                change.answer.set_value();
            }
        }
        requests.clear();
    }

    void deliver(const Shortcut& shortcut, ShortcutState state) {
        if (!handler)
            return;
        try {
            handler(shortcut, state);
        } catch (const std::exception& e) {
            log::error(log_target, "shortcut handler failed: {}", e.what());
        } catch (...) {
            log::error(log_target, "shortcut handler failed");
        }
    }

    void on_event(XEvent& event) {
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            return;
        }
        if (event.type != KeyPress && event.type != KeyRelease)
            return;
        if (suspended)
            return;
        const auto keycode = static_cast<KeyCode>(event.xkey.keycode);
        const unsigned mods = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (auto& g : grabs) {
            if (g.keycode != keycode)
                continue;
            if (event.type == KeyPress && g.mask == mods && !g.pressed) {
                g.pressed = true;
                deliver(g.shortcut, ShortcutState::Pressed);
                return;
            }
            // The modifiers may have been let go first: a release belongs to whichever grab of
            // this key is down.
            if (event.type == KeyRelease && g.pressed) {
                g.pressed = false;
                deliver(g.shortcut, ShortcutState::Released);
                return;
            }
        }
    }

    void run(std::promise<void>& opened) {
        {
            const char* name = display_name.empty() ? nullptr : display_name.c_str();
            display.reset(XOpenDisplay(name));
            std::lock_guard lock(mutex);
            if (!display) {
                const char* env = std::getenv("DISPLAY");
                const std::string shown = !display_name.empty() ? display_name : env ? env : "";
                unavailable = shown.empty() ? "no X11 display (DISPLAY is not set)"
                                            : fmt::format("cannot open the X11 display \"{}\"", shown);
                running = false;
                opened.set_value();
                return;
            }
        }
        Display* d = display.get();
        numlock_mask = find_numlock_mask(d);
        // Without this a held key repeats as release-press pairs, which cannot be told from real ones.
        XkbSetDetectableAutoRepeat(d, True, nullptr);
        XFlush(d);
        opened.set_value();

        std::deque<Request> requests;
        bool lost = false;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                requests.swap(queue);
                if (stopping && requests.empty())
                    break;
            }
            serve(requests);
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                on_event(event);
            }
            std::array<pollfd, 2> fds{{{ConnectionNumber(d), POLLIN, 0}, {wake_read.get(), POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (::read(wake_read.get(), buffer, sizeof buffer) > 0) {
                }
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                log::error(log_target, "the X11 connection was lost; global shortcuts stop working");
                lost = true;
                break;
            }
        }

        if (!lost) {
            ungrab_all();
            display.reset();
        } else {
            // Closing a broken connection would only raise another fatal I/O error.
            (void)display.release();
        }
        std::lock_guard lock(mutex);
        running = false;
        unavailable = "the global-shortcut service has stopped";
        registered.clear();
        // Anyone who queued a request after the loop ended still gets an answer.
        for (auto& request : queue)
            std::visit([this](auto& r) { refuse(r); }, request);
        queue.clear();
    }
};

GlobalShortcutService::GlobalShortcutService(Handler handler, std::string display_name)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->display_name = std::move(display_name);
    impl_->unavailable = "the global-shortcut service is not running";
}

GlobalShortcutService::~GlobalShortcutService() {
    shutdown();
}

Result<void> GlobalShortcutService::start(App&) {
    return launch();
}

void GlobalShortcutService::stop(App&) {
    shutdown();
}

Result<void> GlobalShortcutService::launch() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->running || impl_->thread.joinable())
            return {};
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return fail(fmt::format("cannot create the shortcut service's pipe: {}", std::strerror(errno)));
        impl_->wake_read = UniqueFd(fds[0]);
        impl_->wake_write = UniqueFd(fds[1]);
        impl_->running = true;
        impl_->stopping = false;
    }
    std::promise<void> opened;
    auto ready = opened.get_future();
    impl_->thread = std::thread([this, &opened] {
        pthread_setname_np(pthread_self(), "global-shortcut");
        impl_->run(opened);
    });
    ready.wait();
    std::lock_guard lock(impl_->mutex);
    if (!impl_->running)
        log::warn(log_target, "global shortcuts are unavailable: {}", impl_->unavailable);
    return {};
}

void GlobalShortcutService::shutdown() {
    if (!impl_ || !impl_->thread.joinable())
        return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake();
    impl_->thread.join();
}

Result<void> GlobalShortcutService::register_shortcut(const Shortcut& shortcut) {
    return impl_->submit(Impl::Register{shortcut, {}});
}

Result<void> GlobalShortcutService::register_accelerator(std::string_view text) {
    auto shortcut = parse_accelerator(text);
    if (!shortcut)
        return std::unexpected(shortcut.error());
    return register_shortcut(*shortcut);
}

void GlobalShortcutService::unregister_all() {
    impl_->submit(Impl::UnregisterAll{});
}

void GlobalShortcutService::suspend(const std::string& holder) {
    if (impl_->holders.insert(holder).second && impl_->holders.size() == 1)
        impl_->submit(Impl::Suspend{true, {}});
}

void GlobalShortcutService::resume(const std::string& holder) {
    if (impl_->holders.erase(holder) == 1 && impl_->holders.empty())
        impl_->submit(Impl::Suspend{false, {}});
}

void GlobalShortcutService::page_gone(App&, const std::string& label) {
    resume(label);
}

bool GlobalShortcutService::is_registered(const Shortcut& shortcut) const {
    std::lock_guard lock(impl_->mutex);
    return std::find(impl_->registered.begin(), impl_->registered.end(), shortcut) != impl_->registered.end();
}

} // namespace shell
