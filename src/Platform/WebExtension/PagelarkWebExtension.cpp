// Web process extension: gives documents served from "plk:" their window.external.
//
// The UI process passes (socket path, token, function table) as initialization data. On
// window-object-cleared, a frame whose document comes from "plk:" gets window.external as a
// Proxy: a known name (ASCII letters folded) reads as a function, any other name as undefined.
// A call blocks the page while the UI process answers it over the socket, as the page expects
// of a synchronous call.
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/BridgeWire.h"

namespace {

namespace wire = pagelark::platform::wire;

struct TExtensionState {
    std::string socketPath;
    std::string token;
    GVariant* table = nullptr;  // a(si): folded name, identifier
    int fd = -1;
} gState;

// The Proxy is built by script so that property lookup follows script rules exactly; only
// the call itself is native. Folding replaces A-Z alone, as the function table's lookup does.
constexpr const char* kBootstrap = R"JS((function (call, table) {
  'use strict';
  const ids = new Map(table);
  const fns = new Map();
  const fold = (s) => {
    let out = '';
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      out += (c >= 65 && c <= 90) ? String.fromCharCode(c + 32) : s[i];
    }
    return out;
  };
  const lookup = (name) => typeof name === 'string' ? ids.get(fold(name)) : undefined;
  return new Proxy(Object.create(null), {
    get(target, name) {
      const id = lookup(name);
      if (id === undefined) return undefined;
      let f = fns.get(id);
      if (!f) {
        f = function (...args) { return call(id, args); };
        fns.set(id, f);
      }
      return f;
    },
    has(target, name) { return lookup(name) !== undefined; },
    set() { return true; },
    deleteProperty() { return true; },
    defineProperty() { return true; },
  });
}))JS";

bool EnsureConnected() {
    if (gState.fd >= 0) return true;
    gState.fd = wire::BridgeConnect(gState.socketPath, gState.token);
    return gState.fd >= 0;
}

wire::TValue ToWire(JSCValue* v) {
    if (jsc_value_is_undefined(v)) return wire::TValue::Undefined();
    if (jsc_value_is_null(v)) return wire::TValue::Null();
    if (jsc_value_is_boolean(v)) return wire::TValue::Bool(jsc_value_to_boolean(v));
    if (jsc_value_is_number(v)) return wire::TValue::Number(jsc_value_to_double(v));
    // The bytes form keeps text after a NUL, which the plain string form would cut off.
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    std::string text;
    if (bytes) {
        gsize n = 0;
        const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
        text.assign(p ? p : "", n);
        g_bytes_unref(bytes);
    }
    return jsc_value_is_string(v) ? wire::TValue::String(std::move(text)) : wire::TValue::Other(std::move(text));
}

JSCValue* FromWire(JSCContext* ctx, const wire::TValue& v) {
    switch (v.kind) {
        case wire::TValue::Kind::Null: return jsc_value_new_null(ctx);
        case wire::TValue::Kind::Boolean: return jsc_value_new_boolean(ctx, v.boolean);
        case wire::TValue::Kind::Number: return jsc_value_new_number(ctx, v.number);
        case wire::TValue::Kind::String:
        case wire::TValue::Kind::Other: {
            GBytes* bytes = g_bytes_new(v.text.data(), v.text.size());
            JSCValue* s = jsc_value_new_string_from_bytes(ctx, bytes);
            g_bytes_unref(bytes);
            return s;
        }
        default: return jsc_value_new_undefined(ctx);
    }
}

JSCValue* NativeCall(int id, JSCValue* args, gpointer userData) {
    JSCContext* ctx = jsc_context_get_current();
    wire::TCall call;
    call.pageId = *static_cast<guint64*>(userData);
    call.funcId = id;
    if (jsc_value_is_array(args)) {
        JSCValue* len = jsc_value_object_get_property(args, "length");
        guint n = static_cast<guint>(jsc_value_to_int32(len));
        g_object_unref(len);
        for (guint i = 0; i < n; ++i) {
            JSCValue* a = jsc_value_object_get_property_at_index(args, i);
            call.args.push_back(ToWire(a));
            g_object_unref(a);
        }
    }
    std::string body = wire::EncodeCall(call);
    std::optional<std::string> reply;
    // A connection the UI process dropped while idle fails on the write: reconnect once then.
    // Never resend after the write went through, or the call would run twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!EnsureConnected()) break;
        if (wire::WriteFrame(gState.fd, body)) {
            reply = wire::ReadFrame(gState.fd);
            if (!reply) {
                close(gState.fd);
                gState.fd = -1;
            }
            break;
        }
        close(gState.fd);
        gState.fd = -1;
    }
    auto value = reply ? wire::DecodeValue(*reply) : std::nullopt;
    if (!value) {
        jsc_context_throw(ctx, "The application host did not answer");
        return jsc_value_new_undefined(ctx);
    }
    if (value->kind == wire::TValue::Kind::Error) {
        jsc_context_throw(ctx, value->text.c_str());
        return jsc_value_new_undefined(ctx);
    }
    return FromWire(ctx, *value);
}

bool IsPlkUri(const char* uri) {
    return uri && g_ascii_strncasecmp(uri, "plk:", 4) == 0;
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (world != webkit_script_world_get_default()) return;
    if (!IsPlkUri(webkit_frame_get_uri(frame))) return;

    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* pageId = g_new(guint64, 1);
    *pageId = webkit_web_page_get_id(page);
    JSCValue* native = jsc_value_new_function(ctx, nullptr, G_CALLBACK(NativeCall), pageId, g_free, JSC_TYPE_VALUE,
                                              2, G_TYPE_INT, JSC_TYPE_VALUE);

    // The table as an array of [foldedName, id] pairs for the Map constructor.
    JSCValue* table = jsc_value_new_array(ctx, G_TYPE_NONE);
    GVariantIter iter;
    g_variant_iter_init(&iter, gState.table);
    const char* name = nullptr;
    gint32 id = 0;
    guint index = 0;
    while (g_variant_iter_next(&iter, "(&si)", &name, &id)) {
        JSCValue* pair = jsc_value_new_array(ctx, G_TYPE_STRING, name, G_TYPE_INT, id, G_TYPE_NONE);
        jsc_value_object_set_property_at_index(table, index++, pair);
        g_object_unref(pair);
    }

    JSCValue* factory = jsc_context_evaluate(ctx, kBootstrap, -1);
    JSCValue* proxy = jsc_value_function_call(factory, JSC_TYPE_VALUE, native, JSC_TYPE_VALUE, table, G_TYPE_NONE);
    JSCValue* global = jsc_context_get_global_object(ctx);
    jsc_value_object_define_property_data(global, "external", JSCValuePropertyFlags(0), proxy);
    if (JSCException* e = jsc_context_get_exception(ctx)) {
        g_warning("window.external: %s", jsc_exception_get_message(e));
        jsc_context_clear_exception(ctx);
    }
    g_object_unref(global);
    g_object_unref(proxy);
    g_object_unref(factory);
    g_object_unref(table);
    g_object_unref(native);
    g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                 const GVariant* userData) {
    auto* data = const_cast<GVariant*>(userData);
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(ssa(si))"))) return;
    const char* path = nullptr;
    const char* token = nullptr;
    GVariant* table = nullptr;
    g_variant_get(data, "(&s&s@a(si))", &path, &token, &table);
    gState.socketPath = path;
    gState.token = token;
    gState.table = table;  // kept for the life of the process
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                     nullptr);
}
