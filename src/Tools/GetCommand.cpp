// pagelark get FILE URL: answers a plk: URL from a packed executable through the same scheme
// component, serve function and content callback as the runtime, so it prints the status,
// headers and bytes the engine receives. The archive is read in place, with the runtime's
// settings of the reader, so nothing is written anywhere; the body streams to standard output.
#include "BuildConfig.h"
#include "Runtime/ExeHtmlSite.h"
#include "Runtime/RequestResolver.h"
#include "Shared/InternetProtocol.h"
#include "Shared/IniFile.h"
#include "Shared/Utf.h"
#include "Tools/Commands.h"
#include "Tools/ToolSupport.h"

#include <unistd.h>

#include <optional>
#include <vector>

namespace pagelark::tools {
namespace {

struct TSchemeRegistryScope {
    TSchemeRegistryScope() = default;
    TSchemeRegistryScope(const TSchemeRegistryScope&) = delete;
    TSchemeRegistryScope& operator=(const TSchemeRegistryScope&) = delete;
    ~TSchemeRegistryScope() { shared::ShutdownSchemeRegistry(); }
};

}  // namespace

int RunGet(TArgList args) {
    TParsedArgs parsed(args,
                       {{"-i", "--include"},
                        {"--include", "--include"},
                        {"-I", "--head"},
                        {"--head", "--head"},
                        {"-r", "--range"},
                        {"--range", "--range"}},
                       2, "get", {"--include", "--head"});
    const std::string& file = parsed.Positional()[0];
    const std::string& url = parsed.Positional()[1];
    const bool head = parsed.Has("--head");
    const bool include = head || parsed.Has("--include");

    // The runtime's own words for an executable that carries no site.
    TArchiveInput input(file, build::kArchivePassword, "This is not a valid Windows application");
    archive::TAbZipKit& zip = input.Zip();
    zip.MaxExtractSize = runtime::kMaxExtractSize;
    shared::TMemIniFile settings;
    {
        shared::TMemoryStream bytes;
        zip.ExtractToStream(runtime::kSettingsEntry, bytes);
        settings.LoadFromBytes(bytes.Bytes());
    }
    // Set after the settings are read: those fall back to defaults silently, as in the runtime.
    std::string failure;
    zip.OnProcessItemFailure = [&failure](const archive::TZipItem& item, const std::string& message) {
        if (failure.empty()) failure = PrintableName(item.Name) + ": " + message;
    };

    TSchemeRegistryScope registry;
    shared::TZipSiteArchive site(zip);
    runtime::TRequestResolver resolver(site, settings.ReadString(runtime::kSettingsSection, "RootDirName", ""));
    shared::TInternetProtocol plk;
    plk.SetProtocol("plk");
    plk.OnRequestStream = [&resolver](shared::TInternetProtocol* sender, const std::u16string& request,
                                      shared::TSchemeContent& content) {
        resolver.ResolveRequest(sender, request, content);
    };
    plk.SetActive(true);

    shared::THttpRequest request;
    request.Url = url;
    if (head) request.Method = "HEAD";
    if (parsed.Has("--range")) request.Headers.emplace_back("Range", parsed.Get("--range"));
    std::optional<shared::THttpResponse> response = shared::ServeRequest(request);
    auto brokenEntry = [&] {
        // The runtime would show what it has; the tool says the entry is broken.
        PrintError(PrintableName(url) + ": " + failure);
        return 1;
    };
    if (!failure.empty()) return brokenEntry();
    if (!response) {
        PrintError(PrintableName(url) + ": declined: not a plk: URL");
        return 1;
    }

    TFdStream out(STDOUT_FILENO);
    if (include) {
        std::string lines = "HTTP/1.1 " + std::to_string(response->Status) + " " + response->Reason + "\r\n";
        for (const auto& [name, value] : response->Headers) lines += name + ": " + value + "\r\n";
        out.Write(lines + "\r\n");
    }
    const bool success = response->Status >= 200 && response->Status < 300;
    if (response->Body && (success || include)) {
        std::vector<std::byte> piece(256 * 1024);
        while (const size_t n = response->Body->Read(piece)) out.Write(std::span(piece).first(n));
    }
    if (!failure.empty()) return brokenEntry();
    if (!success) {
        const size_t colon = url.find(':');
        const std::string path = runtime::RequestToArchivePath(utf::Utf8ToUtf16(url.substr(colon + 1)));
        std::string why = std::to_string(response->Status) + " " + response->Reason;
        if (response->Status == 404) why += ": no entry \"" + PrintableName(path) + "\" in the site";
        PrintError(PrintableName(url) + ": " + why);
        return 1;
    }
    return 0;
}

}  // namespace pagelark::tools
