#pragma once
// Registry of temporary files deleted when the process ends.
#include <memory>
#include <string>
#include <vector>

namespace pagelark::shared {

class TTemporalFiles {
public:
    TTemporalFiles() = default;
    ~TTemporalFiles() { DeleteAll(); }
    TTemporalFiles(const TTemporalFiles&) = delete;
    TTemporalFiles& operator=(const TTemporalFiles&) = delete;

    void Add(const std::string& path);  // duplicates (case-insensitive) ignored
    const std::vector<std::string>& Files() const { return FFileList; }
    // Deletes every registered file that exists (bounded retries) and forgets them; for an end
    // that cannot wait for the owner to go (the display was lost).
    void DeleteAll();

private:
    std::vector<std::string> FFileList;
};

// Makes a new temporary file: temporary folder + RandomString(10) + extension, created
// exclusively (O_EXCL|O_NOFOLLOW), mode 0600, or 0700 when executable. Retries on a name
// clash. Returns the path; the file exists and is empty. Throws on failure.
std::string CreateTemporaryFile(const std::string& extension = {}, bool executable = false);
// The temporary folder with a trailing "/" (g_get_tmp_dir, honours TMPDIR).
std::string TemporaryFolder();

}  // namespace pagelark::shared
