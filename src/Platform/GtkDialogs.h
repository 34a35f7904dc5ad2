#pragma once
// The open, save and folder dialogs on GtkFileChooserDialog.
#include <gtk/gtk.h>

#include "Platform/Dialogs.h"

namespace pagelark::platform {

class TGtkDialogs final : public TDialogs {
public:
    // parent: the window the dialogs are modal for; null: the active window of the application.
    explicit TGtkDialogs(GtkWindow* parent = nullptr) : FParent(parent) {}
    void SetParent(GtkWindow* parent) { FParent = parent; }

protected:
    std::optional<std::string> DoOpenFile(const TFileDialogOptions& options) override;
    std::optional<std::string> DoSaveFile(const TFileDialogOptions& options) override;
    std::optional<std::string> DoSelectFolder(const TFileDialogOptions& options) override;

private:
    std::optional<std::string> Run(GtkFileChooserAction action, const TFileDialogOptions& options);
    GtkWindow* FParent;
};

}  // namespace pagelark::platform
