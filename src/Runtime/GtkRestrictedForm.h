#pragma once
// The password prompt: a small modal dialog with a masked entry that closes by itself, with
// OK, once the whole text typed equals the password.
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkEditable GtkEditable;
typedef struct _cairo_surface cairo_surface_t;
typedef void* gpointer;

namespace pagelark::runtime {

class TRestrictedForm {
public:
    static constexpr int kModalResultOK = 1;
    static constexpr int kModalResultCancel = 2;
    static constexpr unsigned kMatchPauseMs = 500;

    TRestrictedForm();
    ~TRestrictedForm();
    TRestrictedForm(const TRestrictedForm&) = delete;
    TRestrictedForm& operator=(const TRestrictedForm&) = delete;

    // The expected password (UTF-8), set by the main window before ShowModal; the field the
    // user types into is InputEdit().
    std::string FInput;
    // Used when FInput is empty: the packer's salted hash of the password ("AppPasswordHash").
    std::string FInputHash;
    void SetCaption(const std::string& caption);
    // Shows the dialog modally; kModalResultOK once the password was typed, else Cancel.
    int ShowModal();

    GtkWidget* Window() const { return FDialog; }
    GtkWidget* InputEdit() const { return FInputEdit; }

private:
    static void InputEditChange(GtkEditable* editable, gpointer self);

    GtkWidget* FDialog = nullptr;
    GtkWidget* FImage = nullptr;
    GtkWidget* FInputEdit = nullptr;
};

// The prompt's 32 x 32 picture: a key with a small padlock.
cairo_surface_t* CreateKeyPadlockPicture();

}  // namespace pagelark::runtime
