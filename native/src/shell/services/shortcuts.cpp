#include "shell/services/shortcuts.h"

#include "shell/fs.h"
#include "shell/log.h"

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
#include <poll.h>
#include <pthread.h>
#include <set>
#include <span>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>
#include <xcb/xcb.h>
// xkb.h names two fields `explicit`, a C++ keyword; the names are not used here.
#define explicit explicit_field
#include <xcb/xkb.h>
#undef explicit

namespace shell {

namespace {

constexpr std::string_view log_target = "global-shortcut";

// ---- Small owners

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// xcb hands out replies and errors allocated with malloc.
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

// ---- X errors
//
// Every request that can be refused is sent checked, so its error comes back to the request itself
// (xcb_request_check) and nothing of the process's error handling is involved: GDK's Xlib display
// and its handler belong to the main thread alone.

constexpr int connection_lost = -1; // in place of an X error code: the server went away

std::string x_error_text(int code) {
    if (code == connection_lost)
        return "the X11 connection was lost";
    if (code == XCB_ACCESS)
        return "the key combination is held by another program";
    // The core protocol's errors, by code; the only ones a key grab can meet.
    static constexpr std::array<std::string_view, 18> names = {
        "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
    if (code > 0 && static_cast<std::size_t>(code) < names.size())
        return fmt::format("X error {} ({})", code, names[static_cast<std::size_t>(code)]);
    return fmt::format("X error {}", code);
}

// Sends nothing; waits for the server's answer to each request and gives the first error code, 0
// when every one was carried out, or connection_lost.
int first_error(xcb_connection_t* c, std::span<const xcb_void_cookie_t> cookies) {
    int code = 0;
    for (const auto cookie : cookies) {
        Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
        if (error && code == 0)
            code = error->error_code;
    }
    // A broken connection answers every check with no error.
    return xcb_connection_has_error(c) ? connection_lost : code;
}

std::uint16_t x_modifiers(std::uint32_t modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & ModControl)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & ModShift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & ModAlt)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & ModSuper)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

// ---- The keyboard as the server maps it

class Keymap {
  public:
    // Reads the keysyms of every keycode; an empty map when the server does not answer.
    static Keymap read(xcb_connection_t* c) {
        Keymap map;
        const xcb_setup_t* setup = xcb_get_setup(c);
        map.first_ = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr));
        if (!reply || reply->keysyms_per_keycode == 0)
            return map;
        map.per_keycode_ = reply->keysyms_per_keycode;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        map.keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
        return map;
    }

    // The lowest keycode that gives keysym at any of its levels, or 0 when no key does.
    xcb_keycode_t keycode(xcb_keysym_t keysym) const {
        const auto found = std::find(keysyms_.begin(), keysyms_.end(), keysym);
        if (found == keysyms_.end())
            return 0;
        return static_cast<xcb_keycode_t>(first_ + (found - keysyms_.begin()) / per_keycode_);
    }

  private:
    xcb_keycode_t first_ = 0;
    std::size_t per_keycode_ = 1;
    std::vector<xcb_keysym_t> keysyms_;
};

// The modifier bit NumLock sets (Mod2 on nearly every keyboard).
std::uint16_t numlock_mask(xcb_connection_t* c, const Keymap& keymap) {
    constexpr std::uint16_t usual = XCB_MOD_MASK_2;
    const xcb_keycode_t numlock = keymap.keycode(XK_Num_Lock);
    Reply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map || numlock == 0)
        return usual;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(map.get());
    const int per_modifier = map->keycodes_per_modifier;
    for (int index = 0; index < 8; ++index)
        for (int k = 0; k < per_modifier; ++k)
            if (keycodes[index * per_modifier + k] == numlock)
                return static_cast<std::uint16_t>(1u << index);
    return usual;
}

// Without this a held key repeats as release-press pairs, which cannot be told from real ones.
// Gives whether the server agreed.
bool detect_auto_repeat(xcb_connection_t* c) {
    // A request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (!xkb || !xkb->present)
        return false;
    Reply<xcb_xkb_use_extension_reply_t> used(xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!used || !used->supported)
        return false;
    constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    return flags && (flags->value & flag);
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
        xcb_keycode_t keycode;
        std::uint16_t mask;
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

    // Service thread only: the connection is made, used and closed there.
    ConnectionPtr connection;
    xcb_window_t root = XCB_NONE;
    Keymap keymap;
    std::uint16_t numlock = XCB_MOD_MASK_2;
    std::vector<Grab> grabs;
    bool suspended = false; // the grabs are let go, kept to be made again

    std::array<std::uint16_t, 4> lock_variants() const {
        return {0, XCB_MOD_MASK_LOCK, numlock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numlock)};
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

    // Grabs keycode with mask in every lock combination; gives the first X error, or 0 with all of
    // them held. A refused combination leaves none held.
    int grab_keys(xcb_keycode_t keycode, std::uint16_t mask) {
        xcb_connection_t* c = connection.get();
        std::array<xcb_void_cookie_t, 4> cookies{};
        std::size_t sent = 0;
        for (const auto variant : lock_variants())
            cookies[sent++] = xcb_grab_key_checked(c, 0, root, static_cast<std::uint16_t>(mask | variant),
                                                   keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        const int code = first_error(c, cookies);
        if (code != 0)
            ungrab_keys(keycode, mask); // ungrabbing a combination we do not hold is harmless
        return code;
    }

    // Lets every lock combination of keycode with mask go, and waits until the server has: another
    // client may grab the key as soon as this returns.
    void ungrab_keys(xcb_keycode_t keycode, std::uint16_t mask) {
        xcb_connection_t* c = connection.get();
        std::array<xcb_void_cookie_t, 4> cookies{};
        std::size_t sent = 0;
        for (const auto variant : lock_variants())
            cookies[sent++] =
                xcb_ungrab_key_checked(c, keycode, root, static_cast<std::uint16_t>(mask | variant));
        first_error(c, cookies); // only that the server is done matters
    }

    Result<void> grab(const Shortcut& shortcut) {
        if (std::any_of(grabs.begin(), grabs.end(), [&](const Grab& g) { return g.shortcut == shortcut; }))
            return fail("it is already registered by this program");
        const xcb_keycode_t keycode = keymap.keycode(shortcut.key);
        if (keycode == 0)
            return fail(
                fmt::format("the key {} is not on the keyboard", Shortcut{0, shortcut.key, 0}.text()));
        const std::uint16_t mask = x_modifiers(shortcut.modifiers);
        // While suspended the grab is still made, to learn whether another client holds the key,
        // and let go at once.
        if (const int code = grab_keys(keycode, mask); code != 0)
            return fail(x_error_text(code));
        if (suspended)
            ungrab_keys(keycode, mask);
        grabs.push_back(Grab{shortcut, keycode, mask});
        return {};
    }

    void ungrab_all() {
        for (const auto& g : grabs)
            ungrab_keys(g.keycode, g.mask);
        grabs.clear();
    }

    void set_suspended(bool on) {
        if (on == suspended)
            return;
        suspended = on;
        if (on) {
            for (const auto& g : grabs)
                ungrab_keys(g.keycode, g.mask);
            return;
        }
        std::erase_if(grabs, [&](Grab& g) {
            g.pressed = false;
            const int code = grab_keys(g.keycode, g.mask);
            if (code != 0)
                log::warn(log_target, "the shortcut {} is dropped: {}", g.shortcut.text(),
                          x_error_text(code));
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

    void on_event(const xcb_generic_event_t& event) {
        const auto type = event.response_type & 0x7f;
        // No error arrives as an event (type 0): every request here is checked or waits for its reply.
        if (type == XCB_MAPPING_NOTIFY) {
            // Keys registered from now on are looked up in the new map. NumLock's modifier is
            // kept: the grabs held were made with it, and are let go with it.
            if (reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request == XCB_MAPPING_KEYBOARD)
                keymap = Keymap::read(connection.get());
            return;
        }
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return;
        if (suspended)
            return;
        // Presses and releases share one layout.
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        const std::uint16_t mods =
            key.state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
        for (auto& g : grabs) {
            if (g.keycode != key.detail)
                continue;
            if (type == XCB_KEY_PRESS && g.mask == mods && !g.pressed) {
                g.pressed = true;
                deliver(g.shortcut, ShortcutState::Pressed);
                return;
            }
            // The modifiers may have been let go first: a release belongs to whichever grab of
            // this key is down.
            if (type == XCB_KEY_RELEASE && g.pressed) {
                g.pressed = false;
                deliver(g.shortcut, ShortcutState::Released);
                return;
            }
        }
    }

    // Opens the connection; on failure says why in `unavailable`.
    bool connect() {
        int screen_number = 0;
        connection.reset(xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number));
        // xcb_connect never gives null: a failed connection is an object in an error state.
        if (xcb_connection_has_error(connection.get())) {
            connection.reset();
            const char* env = std::getenv("DISPLAY");
            const std::string shown = !display_name.empty() ? display_name : env ? env : "";
            std::lock_guard lock(mutex);
            unavailable = shown.empty() ? "no X11 display (DISPLAY is not set)"
                                        : fmt::format("cannot open the X11 display \"{}\"", shown);
            return false;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
        for (int i = 0; i < screen_number && screens.rem; ++i)
            xcb_screen_next(&screens);
        root = screens.data->root;
        keymap = Keymap::read(connection.get());
        numlock = numlock_mask(connection.get(), keymap);
        if (!detect_auto_repeat(connection.get()))
            log::warn(log_target, "the X server cannot tell a held key from repeated presses");
        return true;
    }

    void run(std::promise<void>& opened) {
        if (!connect()) {
            std::lock_guard lock(mutex);
            running = false;
            opened.set_value();
            return;
        }
        opened.set_value();
        xcb_connection_t* c = connection.get();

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
            // Also the events that came in while a request waited for its answer.
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)})
                on_event(*event);
            if (xcb_connection_has_error(c)) {
                log::error(log_target, "the X11 connection was lost; global shortcuts stop working");
                lost = true;
                break;
            }
            std::array<pollfd, 2> fds{
                {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_read.get(), POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (::read(wake_read.get(), buffer, sizeof buffer) > 0) {
                }
            }
        }

        if (!lost)
            ungrab_all();
        connection.reset();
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
