#pragma once
// The desktop application's choices, kept per user in
// $XDG_CONFIG_HOME/tolvan/tolvan_ide.conf (default ~/.config): lines
// key=value, anything unknown ignored.

#include <string>

namespace tolvan {

struct DesktopSettings {
    // Program Radio Codeplug backs up and reads back.
    bool safetyNet = true;
};

std::string desktopSettingsPath();
// The defaults where the file is missing or unreadable.
DesktopSettings readDesktopSettings(const std::string& path = desktopSettingsPath());
// Empty when written, else the reason.
std::string writeDesktopSettings(const DesktopSettings& settings, const std::string& path = desktopSettingsPath());

}  // namespace tolvan
