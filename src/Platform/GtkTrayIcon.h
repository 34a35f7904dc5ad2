#pragma once
// The notification-area icon of the main window. GtkStatusIcon is used rather than an
// AppIndicator: it reports a real click ("activate"), which the show/hide toggle needs;
// AppIndicator items only open a menu.
#include <functional>
#include <string>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace pagelark::platform {

class TTrayIcon {
public:
    explicit TTrayIcon(std::function<void()> onClick);
    ~TTrayIcon();
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    void SetVisible(bool visible);
    bool Visible() const;
    void SetHint(const std::string& hint);
    // Whether a notification area holds the icon at the moment.
    bool Embedded() const;
    // Acts as a click would (keyboard activation, tests).
    void Click();

private:
    GtkStatusIcon* FIcon = nullptr;
    std::function<void()> FOnClick;
};

}  // namespace pagelark::platform
