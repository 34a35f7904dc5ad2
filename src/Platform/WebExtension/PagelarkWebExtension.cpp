// Web process extension: gives documents served from "plk:" their window.external.
//
// The UI process passes (socket path, token, name table) as initialization data; the table maps
// each name's lookup key (TBrowserJs::FunctionKey: A-Z folded) to its identifier. On
// window-object-cleared, a frame whose document comes from "plk:", inside a top document from
// "plk:", and that is not sandboxed gets window.external as a Proxy: a property read is one
// lookup of the name's key in that table (a function for a known name, undefined for any other),
// answered here without asking the UI process. A call blocks the page while the UI process
// answers it over the socket, as the page expects of a synchronous call.
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/BridgeWire.h"

namespace {

namespace wire = pagelark::platform::wire;

// Process-wide on purpose: this code runs in the web process, entered through the C init
// function WebKit calls once per process; the connection and name table it sets up there
// serve every page of that process, and the script callbacks that read them get no owner.
struct TExtensionState {
    std::string socketPath;
    std::string token;
    GVariant* table = nullptr;  // a(si): lookup key, identifier
    int fd = -1;
} gState;

// The Proxy is built by script so that property lookup follows script rules exactly; only
// the call itself is native. A name's key replaces A-Z alone, the rule the table's keys were
// made with. String arguments are made well formed (a lone surrogate becomes U+FFFD) with the
// engine's own String.prototype.toWellFormed, taken before any page script runs: the engine's
// UTF-8 conversion would otherwise end the text at a lone surrogate.
constexpr const char* kBootstrap = R"JS((function (call, table) {
  'use strict';
  const ids = new Map(table);
  const fns = new Map();
  const apply = Reflect.apply;
  const wellFormed = String.prototype.toWellFormed;
  const replace = String.prototype.replace;
  const upper = /[A-Z]+/g;
  const lower = String.prototype.toLowerCase;
  const lowerRun = (run) => apply(lower, run, []);
  const key = (s) => apply(replace, s, [upper, lowerRun]);
  const lookup = (name) => typeof name === 'string' ? ids.get(key(name)) : undefined;
  // webPreview: the host prepares the preview, then the page's own print request (the
  // engine's, taken before any page script runs) shows it and returns when it has closed.
  const previewId = ids.get('webpreview');
  const print = window.print;
  return new Proxy(Object.create(null), {
    get(target, name) {
      const id = lookup(name);
      if (id === undefined) return undefined;
      let f = fns.get(id);
      if (!f) {
        f = function (...args) {
          for (let i = 0; i < args.length; i++)
            if (typeof args[i] === 'string') args[i] = apply(wellFormed, args[i], []);
          const result = call(id, args);
          if (id === previewId) apply(print, window, []);
          return result;
        };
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

void WriteArgument(wire::TCallWriter& out, JSCValue* v) {
    if (jsc_value_is_undefined(v)) return out.Undefined();
    if (jsc_value_is_null(v)) return out.Null();
    if (jsc_value_is_boolean(v)) return out.Boolean(jsc_value_to_boolean(v));
    if (jsc_value_is_number(v)) return out.Number(jsc_value_to_double(v));
    // The bytes form keeps text after a NUL, which the plain string form would cut off.
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    std::string_view text;
    if (bytes) {
        gsize n = 0;
        const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
        if (p) text = std::string_view(p, n);
    }
    if (jsc_value_is_string(v))
        out.Text(text);
    else
        out.Other(text);
    if (bytes) g_bytes_unref(bytes);
}

JSCValue* NewString(JSCContext* ctx, std::string_view utf8) {
    GBytes* bytes = g_bytes_new_static(utf8.data(), utf8.size());
    JSCValue* s = jsc_value_new_string_from_bytes(ctx, bytes);
    g_bytes_unref(bytes);
    return s;
}

JSCValue* FromReply(JSCContext* ctx, const wire::TReplyView& v) {
    using K = wire::TJsValue::TKind;
    switch (v.kind) {
        case K::Null: return jsc_value_new_null(ctx);
        case K::Boolean: return jsc_value_new_boolean(ctx, v.number != 0);
        case K::Number: return jsc_value_new_number(ctx, v.number);
        case K::Text:
        case K::Other: return NewString(ctx, v.text);
        default: return jsc_value_new_undefined(ctx);
    }
}

JSCValue* NativeCall(int id, JSCValue* args, gpointer userData) {
    JSCContext* ctx = jsc_context_get_current();
    guint n = 0;
    if (jsc_value_is_array(args)) {
        JSCValue* len = jsc_value_object_get_property(args, "length");
        n = static_cast<guint>(jsc_value_to_int32(len));
        g_object_unref(len);
    }
    wire::TCallWriter call(*static_cast<guint64*>(userData), id, n);
    for (guint i = 0; i < n; ++i) {
        JSCValue* a = jsc_value_object_get_property_at_index(args, i);
        WriteArgument(call, a);
        g_object_unref(a);
    }
    std::optional<std::string> reply;
    // A connection the UI process dropped while idle fails on the write: reconnect once then.
    // Never resend after the write went through, or the call would run twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!EnsureConnected()) break;
        if (wire::WriteFrame(gState.fd, call.Body())) {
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
    auto value = reply ? wire::ReadReply(*reply) : std::nullopt;
    if (!value) {
        jsc_context_throw(ctx, "The application host did not answer");
        return jsc_value_new_undefined(ctx);
    }
    if (value->kind == wire::TJsValue::TKind::Error) {
        jsc_context_throw(ctx, std::string(value->text).c_str());
        return jsc_value_new_undefined(ctx);
    }
    return FromReply(ctx, *value);
}

bool IsPlkUri(const char* uri) { return uri && g_ascii_strncasecmp(uri, "plk:", 4) == 0; }

// A sandboxed document (iframe sandbox or a CSP sandbox) has an opaque origin, which reads as
// "null" whatever its URL.
bool HasOpaqueOrigin(JSCContext* ctx) {
    JSCValue* origin = jsc_context_evaluate(ctx, "self.origin", -1);
    char* text = origin && jsc_value_is_string(origin) ? jsc_value_to_string(origin) : nullptr;
    const bool opaque = !text || std::strcmp(text, "null") == 0;
    g_free(text);
    if (origin) g_object_unref(origin);
    if (jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
    return opaque;
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (world != webkit_script_world_get_default()) return;
    // Only the site's own pages reach the host: the document and the page's top document both
    // come from "plk:" (a "plk:" frame inside a remote page gets nothing).
    WebKitFrame* top = webkit_frame_is_main_frame(frame) ? frame : webkit_web_page_get_main_frame(page);
    if (!IsPlkUri(webkit_frame_get_uri(frame)) || !top || !IsPlkUri(webkit_frame_get_uri(top))) return;

    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    if (HasOpaqueOrigin(ctx)) {
        g_object_unref(ctx);
        return;
    }
    auto* pageId = g_new(guint64, 1);
    *pageId = webkit_web_page_get_id(page);
    JSCValue* native = jsc_value_new_function(ctx, nullptr, G_CALLBACK(NativeCall), pageId, g_free, JSC_TYPE_VALUE, 2,
                                              G_TYPE_INT, JSC_TYPE_VALUE);

    // The table as an array of [key, id] pairs for the Map constructor.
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
