#pragma once
// The open, save and folder dialogs, behind an interface so tests can stand in for the user.
// The GTK implementation (GtkDialogs.cpp) uses GtkFileChooserDialog.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagelark::platform {

// One file type offered by a dialog. Mask holds one or more patterns separated by ";".
struct TFileType {
    std::string Name;  // UTF-8
    std::string Mask;  // UTF-8, e.g. "*.png;*.jpg"
    friend bool operator==(const TFileType&, const TFileType&) = default;
};

// Builds the file types of a filter text: pieces split at ",", each piece split at "|"; a
// piece with exactly two parts gives (name, mask), each trimmed of spaces and control
// characters; other pieces are skipped.
std::vector<TFileType> ParseFilterText(std::u16string_view filterText);

// The default extension rule of the save dialog: a chosen name without an extension (no "."
// in its last path component, a leading dot not counting) gets "." + defaultExt.
std::string ApplyDefaultExtension(const std::string& path, const std::string& defaultExt);

struct TFileDialogOptions {
    std::vector<TFileType> FileTypes;
    std::string DefaultExt;  // save dialog only, without the dot
    std::string FileName;    // name (or path) the dialog starts with; may be empty
    std::string Title;       // empty: the toolkit's default
};

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // Each returns the chosen UTF-8 path, or nothing when the user cancels. Modal.
    std::optional<std::string> OpenFile(const TFileDialogOptions& options) { return DoOpenFile(options); }
    // The default extension is applied here, so every implementation behaves the same.
    std::optional<std::string> SaveFile(const TFileDialogOptions& options) {
        auto chosen = DoSaveFile(options);
        if (chosen) *chosen = ApplyDefaultExtension(*chosen, options.DefaultExt);
        return chosen;
    }
    // The chosen folder, with no trailing "/" guaranteed (callers add it).
    std::optional<std::string> SelectFolder(const TFileDialogOptions& options) { return DoSelectFolder(options); }

protected:
    virtual std::optional<std::string> DoOpenFile(const TFileDialogOptions& options) = 0;
    virtual std::optional<std::string> DoSaveFile(const TFileDialogOptions& options) = 0;
    virtual std::optional<std::string> DoSelectFolder(const TFileDialogOptions& options) = 0;
};

}  // namespace pagelark::platform
