#pragma once
// Owning handles for GLib, GObject and WebKit values, so that every reference the shell takes is
// dropped exactly once. Private to the shell: no header outside src/shell includes this.
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace shell::detail {

// One strong reference to a GObject.
template <class T> class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own; for floating widgets this sinks the floating one.
    static GObjectPtr retain(T* object) {
        if (object)
            g_object_ref_sink(object);
        return GObjectPtr(object);
    }
    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_)
            g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (auto* object = std::exchange(object_, nullptr))
            g_object_unref(object);
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GBytesDeleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// Collects a GError out-parameter: `GErrorOut error; f(…, error.out()); if (error) …`.
class GErrorOut {
  public:
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const char* message() const { return error_ ? error_->message : ""; }
    ~GErrorOut() {
        if (error_)
            g_error_free(error_);
    }

  private:
    GError* error_ = nullptr;
};

} // namespace shell::detail
