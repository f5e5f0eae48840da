// Shared-memory bodies for pages. The helper gives every page's main world one function that
// fetches a body through shared memory: the program answers a message with a read-only descriptor
// of a memory file, which is mapped here and copied into a typed array of the page in one go,
// instead of WebKit reading a scheme's answer in small chunks, one message between processes each.
#include "webext/shared_bytes_helper.h"

#include "webext/protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gio/gunixfdlist.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <webkit2/webkit-web-extension.h>

namespace {

// One strong reference to a GObject.
template <class T> class Ref {
  public:
    Ref() = default;
    static Ref adopt(T* object) { return Ref(object); }
    static Ref retain(T* object) { return Ref(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref(const Ref&) = delete;
    Ref& operator=(Ref&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (object_)
            g_object_unref(object_);
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    explicit Ref(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct ErrorOut {
    GError* error = nullptr;
    ~ErrorOut() {
        if (error)
            g_error_free(error);
    }
};

// Own a descriptor and a mapping. Not the shell's owners (shell/fs.h): this module, loaded into the
// web process, links only WebKit's web-extension library and sits below the shell, which links the
// UI process's WebKit.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
};

struct Mapping {
    void* data;
    std::size_t size;
    ~Mapping() {
        if (data != MAP_FAILED)
            munmap(data, size);
    }
};

// A page waiting for its answer.
struct Pending {
    Ref<JSCValue> done;
};

// Copies `size` bytes, a few megabytes to a thread. The page's array is memory the process has not
// touched yet (or has given back meanwhile), and on a virtual machine the first touch of each page
// costs far more than the copy itself (tens of milliseconds a frame, hundreds for a 4K one); several
// cores fault their parts in side by side. Any part that no thread takes is copied here.
void copy_in_parts(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
    constexpr std::size_t least_part = std::size_t{2} << 20;
    constexpr std::size_t page = 4096;
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t parts = std::clamp<std::size_t>(size / least_part, 1, threads);
    const std::size_t part = (size / parts + page - 1) / page * page;
    std::vector<std::thread> helpers;
    std::size_t handed_out = std::min(part, size);
    try {
        helpers.reserve(parts);
        for (; handed_out < size; handed_out += std::min(part, size - handed_out)) {
            const std::size_t at = handed_out, length = std::min(part, size - at);
            helpers.emplace_back([=] { std::memcpy(to + at, from + at, length); });
        }
    } catch (...) {
        // No more threads: the rest is copied here.
    }
    std::memcpy(to, from, std::min(part, size));
    if (handed_out < size)
        std::memcpy(to + handed_out, from + handed_out, size - handed_out);
    for (auto& helper : helpers)
        helper.join();
}

// The page's typed array holding `size` bytes from `source`; none when the source cannot be read.
Ref<JSCValue> typed_array(JSCContext* context, const void* source, std::size_t size) {
    auto array = Ref<JSCValue>::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
    if (size == 0)
        return array;
    gsize length = 0;
    void* data = jsc_value_typed_array_get_data(array.get(), &length);
    if (!data || length != size)
        return {};
    copy_in_parts(static_cast<std::uint8_t*>(data), static_cast<const std::uint8_t*>(source), size);
    return array;
}

// The shared body: the memory file is mapped only for the copy, so the page's process holds no
// more than the typed array once the call returns.
Ref<JSCValue> shared_body(JSCContext* context, WebKitUserMessage* reply, guint64 size) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (!fds || g_unix_fd_list_get_length(fds) < 1)
        return {};
    ErrorOut error;
    Descriptor file{g_unix_fd_list_get(fds, 0, &error.error)};
    struct stat status {};
    // A file shorter than announced would fault on the copy instead of failing it.
    if (file.fd < 0 || fstat(file.fd, &status) != 0 || static_cast<guint64>(status.st_size) < size)
        return {};
    Mapping mapping{mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, file.fd, 0), size};
    if (mapping.data == MAP_FAILED)
        return {};
    return typed_array(context, mapping.data, size);
}

void call_done(JSCValue* done, int status, JSCValue* headers, JSCValue* body) {
    JSCContext* context = jsc_value_get_context(done);
    auto status_value = Ref<JSCValue>::adopt(jsc_value_new_number(context, status));
    auto empty_headers = Ref<JSCValue>::adopt(jsc_value_new_array(context, G_TYPE_NONE));
    auto empty_body = Ref<JSCValue>::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, 0));
    auto result = Ref<JSCValue>::adopt(jsc_value_function_call(
        done, JSC_TYPE_VALUE, status_value.get(), JSC_TYPE_VALUE, headers ? headers : empty_headers.get(),
        JSC_TYPE_VALUE, body ? body : empty_body.get(), G_TYPE_NONE));
    // An exception thrown by the callback belongs to the page; it must not stay pending here.
    jsc_context_clear_exception(context);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    JSCValue* done = pending->done.get();
    JSCContext* context = jsc_value_get_context(done);
    ErrorOut error;
    // Ours alone (transfer full): the memory file's descriptor in it goes when this reference does.
    auto reply = Ref<WebKitUserMessage>::adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error.error));
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (!parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(shell::wire::shared_bytes_reply_type)))
        return call_done(done, 0, nullptr, nullptr);

    gint32 status = 0;
    GVariantIter* header_list = nullptr;
    guint64 shared_size = 0;
    GVariant* inline_body = nullptr;
    g_variant_get(parameters, "(ia(ss)t@ay)", &status, &header_list, &shared_size, &inline_body);
    std::unique_ptr<GVariantIter, decltype(&g_variant_iter_free)> headers_owner(header_list,
                                                                                g_variant_iter_free);
    std::unique_ptr<GVariant, decltype(&g_variant_unref)> body_owner(inline_body, g_variant_unref);

    auto headers = Ref<JSCValue>::adopt(jsc_value_new_array(context, G_TYPE_NONE));
    const char* name = nullptr;
    const char* value = nullptr;
    for (guint index = 0; g_variant_iter_next(header_list, "(&s&s)", &name, &value); ++index) {
        auto pair = Ref<JSCValue>::adopt(
            jsc_value_new_array(context, G_TYPE_STRING, name, G_TYPE_STRING, value, G_TYPE_NONE));
        jsc_value_object_set_property_at_index(headers.get(), index, pair.get());
    }

    Ref<JSCValue> body;
    if (shared_size > 0) {
        body = shared_body(context, reply.get(), shared_size);
    } else {
        gsize length = 0;
        const void* bytes = g_variant_get_fixed_array(inline_body, &length, 1);
        body = typed_array(context, bytes, length);
    }
    // Without its body the answer is useless: the page takes the scheme instead.
    if (!body)
        return call_done(done, 0, nullptr, nullptr);
    call_done(done, status, headers.get(), body.get());
}

// fn(address, done): asks the program for the address's body.
void shared_bytes(const char* address, JSCValue* done, gpointer data) {
    auto* page_ref = static_cast<GWeakRef*>(data);
    auto page = Ref<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(page_ref)));
    if (!done || !jsc_value_is_function(done))
        return;
    auto pending = std::make_unique<Pending>(Pending{Ref<JSCValue>::retain(done)});
    if (!page || !address)
        return call_done(done, 0, nullptr, nullptr);
    WebKitUserMessage* message = webkit_user_message_new(
        shell::wire::shared_bytes_message, g_variant_new(shell::wire::shared_bytes_request_type, address));
    // The floating message is taken by the call.
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, on_reply, pending.release());
}

void free_page_ref(gpointer data) {
    auto* page_ref = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(page_ref);
    delete page_ref;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame))
        return;
    auto context = Ref<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto* page_ref = new GWeakRef;
    g_weak_ref_init(page_ref, page);
    auto function = Ref<JSCValue>::adopt(
        jsc_value_new_function(context.get(), shell::wire::shared_bytes_function, G_CALLBACK(shared_bytes),
                               page_ref, free_page_ref, G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE));
    auto global = Ref<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
    // Read-only and permanent: a page script cannot swap it for its own.
    jsc_value_object_define_property_data(global.get(), shell::wire::shared_bytes_function,
                                          JSCValuePropertyFlags(0), function.get());
}

} // namespace

namespace shell::webext {

void install_shared_bytes_function() {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}

} // namespace shell::webext
