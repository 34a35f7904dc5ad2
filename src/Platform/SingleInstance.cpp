#include "Platform/SingleInstance.h"

#include <gio/gio.h>

#include <cstdio>

namespace pagelark::platform {

struct TSingleInstance::Impl {
    GApplication* App = nullptr;
    TSecondInstanceHandler OnSecondInstance;

    static int CommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer self) {
        int argc = 0;
        gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        g_strfreev(argv);
        auto* impl = static_cast<Impl*>(self);
        // A C callback: nothing may escape from the handler into GLib.
        try {
            if (impl->OnSecondInstance) impl->OnSecondInstance(args);
        } catch (...) {}
        return 0;
    }
};

TSingleInstance::TSingleInstance(const std::string& appId, TSecondInstanceHandler onSecondInstance)
    : FImpl(std::make_unique<Impl>()) {
    FImpl->OnSecondInstance = std::move(onSecondInstance);
    if (!g_application_id_is_valid(appId.c_str())) return;
    FImpl->App = g_application_new(appId.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(FImpl->App, "command-line", G_CALLBACK(Impl::CommandLine), FImpl.get());
}

TSingleInstance::~TSingleInstance() {
    if (FImpl->App) {
        g_signal_handlers_disconnect_by_data(FImpl->App, FImpl.get());
        g_object_unref(FImpl->App);
    }
}

bool TSingleInstance::Claim(int argc, char** argv) {
    if (!FImpl->App) return true;
    GError* error = nullptr;
    if (!g_application_register(FImpl->App, nullptr, &error)) {
        // No session bus (or no right to the name): run alone, as without the setting.
        g_error_free(error);
        return true;
    }
    if (!g_application_get_is_remote(FImpl->App)) return true;
    // Sends argv to the running instance and waits for its answer (it raises its window first).
    g_application_run(FImpl->App, argc, argv);
    return false;
}

std::string SecondInstanceScript(const std::vector<std::string>& args) {
    std::string list = "[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) list += ",";
        list += '"';
        for (unsigned char c : args[i]) {
            switch (c) {
                case '"': list += "\\\""; break;
                case '\\': list += "\\\\"; break;
                case '\n': list += "\\n"; break;
                case '\r': list += "\\r"; break;
                case '\t': list += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                        list += escaped;
                    } else {
                        list += static_cast<char>(c);  // UTF-8 passes through; the page reads it as text
                    }
            }
        }
        list += '"';
    }
    list += "]";
    // U+2028 and U+2029 are line ends in older script engines; escaped they are plain text.
    for (const auto& [raw, escaped] :
         {std::pair<std::string, std::string>{"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}})
        for (size_t at = list.find(raw); at != std::string::npos; at = list.find(raw, at + escaped.size()))
            list.replace(at, raw.size(), escaped);
    return "if (typeof appOnSecondInstance === 'function') appOnSecondInstance(" + list + ");";
}

}  // namespace pagelark::platform
