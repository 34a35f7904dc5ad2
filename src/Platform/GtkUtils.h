#pragma once
// Owners for GLib handles: each releases its object with the matching call, once, on every
// way out of the scope that holds it.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace pagelark::platform {

template <class T>
struct TGObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
// A GObject reference (WebKitWebContext, GInputStream, ...), dropped with g_object_unref.
template <class T>
using GObjectPtr = std::unique_ptr<T, TGObjectUnref<T>>;

struct TGFree {
    void operator()(void* memory) const { g_free(memory); }
};
// A string GLib allocated for the caller, freed with g_free.
using GCharPtr = std::unique_ptr<gchar, TGFree>;

// One handler connected to one object's signal, disconnected when this goes. The object may
// go first: the connection then forgets it instead of disconnecting from freed memory.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
        : FInstance(G_OBJECT(instance)), FId(g_signal_connect(instance, signal, handler, data)) {
        g_object_add_weak_pointer(FInstance, reinterpret_cast<gpointer*>(&FInstance));
    }
    SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            Disconnect();
            if (other.FInstance) {
                g_object_remove_weak_pointer(other.FInstance, reinterpret_cast<gpointer*>(&other.FInstance));
                FInstance = std::exchange(other.FInstance, nullptr);
                g_object_add_weak_pointer(FInstance, reinterpret_cast<gpointer*>(&FInstance));
            }
            FId = std::exchange(other.FId, 0);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { Disconnect(); }

    void Disconnect() {
        if (FInstance) {
            g_object_remove_weak_pointer(FInstance, reinterpret_cast<gpointer*>(&FInstance));
            if (FId) g_signal_handler_disconnect(FInstance, FId);
        }
        FInstance = nullptr;
        FId = 0;
    }
    bool Connected() const { return FInstance && FId; }

private:
    GObject* FInstance = nullptr;
    gulong FId = 0;
};

}  // namespace pagelark::platform
