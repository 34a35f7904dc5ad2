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
#include <optional>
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
    // Kept between calls (up to wire::kKeptBuffer). A call made while another one writes its
    // arguments (an object's toString calling out) finds the call buffer taken and uses its own.
    std::string callBuffer;
    std::string replyBuffer;
} gState;

// The Proxy is built by script so that property lookup follows script rules exactly; only
// the call itself is native. A name's key replaces A-Z alone, the rule the table's keys were
// made with.
//
// String arguments leave as UTF-8 written by the engine's own encoder in one pass over each
// text (TextEncoder: a lone surrogate becomes U+FFFD, U+0000 stays), taken before any page
// script runs. They are written one after another into one buffer kept for the next call, so a
// long text costs a conversion into memory already in use; the native call gets, for each
// argument, 't' (the argument is now its byte count in that buffer) or '-' (the argument as
// given). A call made while another is being prepared (from an object's toString) gets a
// buffer of its own, and so does one too large to keep. A long reply text comes back as bytes
// (see TextBytes) and is decoded here.
constexpr const char* kBootstrap = R"JS((function (call, table) {
  'use strict';
  const ids = new Map(table);
  const fns = new Map();
  const apply = Reflect.apply;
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
  const encoder = new TextEncoder();
  const encodeInto = TextEncoder.prototype.encodeInto;
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });  // a leading U+FEFF is text too
  const decode = TextDecoder.prototype.decode;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const keep = 64 * 1024 * 1024;
  let kept = null, keptSize = 0, busy = false;
  const invoke = (id, args) => {
    let need = 0;
    for (let i = 0; i < args.length; i++)
      if (typeof args[i] === 'string') need += 3 * args[i].length;  // UTF-8 of one UTF-16 unit: at most 3 bytes
    let buffer = null;
    if (need > 0) {
      if (!busy && kept !== null && keptSize >= need) {
        buffer = kept;
      } else {
        buffer = new Buffer(need);
        if (!busy && need <= keep) { kept = buffer; keptSize = need; }
      }
    }
    let kinds = '', offset = 0;
    for (let i = 0; i < args.length; i++) {
      if (typeof args[i] === 'string') {
        const written = args[i].length === 0 ? 0 : apply(encodeInto, encoder, [args[i], new Bytes(buffer, offset)]).written;
        args[i] = written;
        offset += written;
        kinds += 't';
      } else {
        kinds += '-';
      }
    }
    const outer = busy;
    busy = true;
    let result;
    try { result = call(id, args, kinds, buffer); } finally { busy = outer; }
    return typeof result === 'object' && result !== null ? apply(decode, decoder, [result]) : result;
  };
  return new Proxy(Object.create(null), {
    get(target, name) {
      const id = lookup(name);
      if (id === undefined) return undefined;
      let f = fns.get(id);
      if (!f) {
        f = function (...args) {
          const result = invoke(id, args);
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

// A long reply text goes to the page as bytes for the engine's TextDecoder, which builds the
// string in one allocation (the engine's string-from-bytes call converts into a temporary buffer
// and copies twice more). The bytes are copied into the call's text buffer when they fit there,
// memory already in use, or else into a new array; the bootstrap decodes them at once.
constexpr size_t kDecodedByScript = 64 * 1024;

JSCValue* TextBytes(JSCContext* ctx, JSCValue* texts, std::string_view text) {
    gsize size = 0;
    void* data = texts && jsc_value_is_array_buffer(texts) ? jsc_value_array_buffer_get_data(texts, &size) : nullptr;
    if (data && size >= text.size()) {
        std::memcpy(data, text.data(), text.size());
        return jsc_value_new_typed_array_with_buffer(texts, JSC_TYPED_ARRAY_UINT8, 0, gssize(text.size()));
    }
    JSCValue* bytes = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, text.size());
    gsize length = 0;
    if (void* target = jsc_value_typed_array_get_data(bytes, &length); target && length == text.size())
        std::memcpy(target, text.data(), text.size());
    return bytes;
}

JSCValue* FromReply(JSCContext* ctx, const wire::TReplyView& v, JSCValue* texts) {
    using K = wire::TJsValue::TKind;
    switch (v.kind) {
        case K::Null: return jsc_value_new_null(ctx);
        case K::Boolean: return jsc_value_new_boolean(ctx, v.number != 0);
        case K::Number: return jsc_value_new_number(ctx, v.number);
        case K::Text:
        case K::Other:
            return v.text.size() >= kDecodedByScript ? TextBytes(ctx, texts, v.text) : NewString(ctx, v.text);
        default: return jsc_value_new_undefined(ctx);
    }
}

// The bytes of a 't' argument: `size` bytes at `offset` of the call's text buffer.
std::optional<std::string_view> EncodedText(JSCValue* buffer, size_t offset, size_t size) {
    if (size == 0) return std::string_view();  // empty texts alone have no buffer
    if (!buffer || !jsc_value_is_array_buffer(buffer)) return std::nullopt;
    gsize total = 0;
    const char* data = static_cast<const char*>(jsc_value_array_buffer_get_data(buffer, &total));
    if (!data || offset > total || size > total - offset) return std::nullopt;
    return std::string_view(data + offset, size);
}

JSCValue* NativeCall(int id, JSCValue* args, JSCValue* kinds, JSCValue* texts, gpointer userData) {
    JSCContext* ctx = jsc_context_get_current();
    guint n = 0;
    if (jsc_value_is_array(args)) {
        JSCValue* len = jsc_value_object_get_property(args, "length");
        n = static_cast<guint>(jsc_value_to_int32(len));
        g_object_unref(len);
    }
    char* kindText = jsc_value_is_string(kinds) ? jsc_value_to_string(kinds) : nullptr;
    const std::string_view kind = kindText ? kindText : "";
    // Room for the whole body at once: the texts' sizes first.
    size_t textBytes = 0;
    for (guint i = 0; i < n && i < kind.size(); ++i) {
        if (kind[i] != 't') continue;
        JSCValue* a = jsc_value_object_get_property_at_index(args, i);
        textBytes += static_cast<size_t>(jsc_value_to_double(a));
        g_object_unref(a);
    }
    wire::TCallWriter call(*static_cast<guint64*>(userData), id, n, std::move(gState.callBuffer));
    call.Reserve(16 + 9 * size_t(n) + textBytes);
    bool wellFormed = true;
    size_t offset = 0;
    for (guint i = 0; i < n && wellFormed; ++i) {
        JSCValue* a = jsc_value_object_get_property_at_index(args, i);
        if (i < kind.size() && kind[i] == 't') {
            const auto size = static_cast<size_t>(jsc_value_to_double(a));
            if (auto text = EncodedText(texts, offset, size)) {
                call.Text(*text);
                offset += size;
            } else {
                wellFormed = false;
            }
        } else {
            WriteArgument(call, a);
        }
        g_object_unref(a);
    }
    g_free(kindText);
    if (!wellFormed) {
        jsc_context_throw(ctx, "The call's arguments could not be read");
        return jsc_value_new_undefined(ctx);
    }
    std::string body = call.Release();
    bool answered = false;
    // A connection the UI process dropped while idle fails on the write: reconnect once then.
    // Never resend after the write went through, or the call would run twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!EnsureConnected()) break;
        if (wire::WriteFrame(gState.fd, body)) {
            answered = wire::ReadFrame(gState.fd, gState.replyBuffer);
            if (!answered) {
                close(gState.fd);
                gState.fd = -1;
            }
            break;
        }
        close(gState.fd);
        gState.fd = -1;
    }
    wire::KeepBuffer(body);
    gState.callBuffer = std::move(body);
    // No script runs from here on, so no other call can reuse the reply buffer before the value
    // is made from it.
    auto value = answered ? wire::ReadReply(gState.replyBuffer) : std::nullopt;
    JSCValue* result = nullptr;
    if (!value) {
        jsc_context_throw(ctx, "The application host did not answer");
    } else if (value->kind == wire::TJsValue::TKind::Error) {
        jsc_context_throw(ctx, std::string(value->text).c_str());
    } else {
        result = FromReply(ctx, *value, texts);
    }
    wire::KeepBuffer(gState.replyBuffer);
    return result ? result : jsc_value_new_undefined(ctx);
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
    // The page's address is its top document's.
    const char* topUri =
        webkit_frame_is_main_frame(frame) ? webkit_frame_get_uri(frame) : webkit_web_page_get_uri(page);
    if (!IsPlkUri(webkit_frame_get_uri(frame)) || !topUri || !IsPlkUri(topUri)) return;

    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    if (HasOpaqueOrigin(ctx)) {
        g_object_unref(ctx);
        return;
    }
    auto* pageId = g_new(guint64, 1);
    *pageId = webkit_web_page_get_id(page);
    JSCValue* native = jsc_value_new_function(ctx, nullptr, G_CALLBACK(NativeCall), pageId, g_free, JSC_TYPE_VALUE, 4,
                                              G_TYPE_INT, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);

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
