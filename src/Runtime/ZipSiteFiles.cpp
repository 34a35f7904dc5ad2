/*
 * Adapts a zip kit to the TSiteFiles interface by forwarding lookups and extraction, so a resolver
 * can be built straight from a zip.
 */
#include "Runtime/RequestResolver.h"

namespace pagelark::runtime {
namespace {

class TZipSiteFiles final : public TSiteFiles {
public:
    explicit TZipSiteFiles(archive::TAbZipKit& zip) : FZip(zip) {}
    int32_t FindFile(std::string_view name) const override { return FZip.FindFile(name); }
    void ExtractItem(int32_t index, shared::TStream& to) override { FZip.ExtractItemToStream(index, to); }

private:
    // Not owned: the kit must outlive this adapter.
    archive::TAbZipKit& FZip;
};

}  // namespace

std::unique_ptr<TSiteFiles> MakeZipSiteFiles(archive::TAbZipKit& zip) {
    return std::make_unique<TZipSiteFiles>(zip);
}

// FFiles refers to the object FOwnedFiles holds, so FOwnedFiles must be initialised first.
TRequestResolver::TRequestResolver(archive::TAbZipKit& zip, std::string rootDir)
    : FOwnedFiles(MakeZipSiteFiles(zip)), FFiles(*FOwnedFiles), FAppRootDir(std::move(rootDir)) {}

}  // namespace pagelark::runtime
