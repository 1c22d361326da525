/*
 * Finds the by-id link for a serial device by resolving the device and each entry of the folder to
 * canonical paths and comparing them; any error gives empty.
 */
#include "history/device_name.h"

#include <filesystem>
#include <system_error>

namespace tolvan::history {

std::string stableDeviceName(const std::string& device, const std::string& byIdFolder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (device.empty())
        return "";
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return "";
    // A device already named inside the folder is returned as given, without walking the folder.
    if (fs::path(device).parent_path() == fs::path(byIdFolder))
        return device;
    for (fs::directory_iterator it(byIdFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (fs::canonical(it->path(), e2) == target && !e2)
            return it->path().string();
    }
    return "";
}

}  // namespace tolvan::history
