#include "discovery/device_selector.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace tolvan::discovery {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isHexId(const std::string& s)
{
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

Selection fromMatches(std::vector<const SerialDevice*> matches)
{
    Selection s;
    if (matches.empty())
        return s;
    if (matches.size() > 1) {
        s.outcome = Selection::Outcome::Ambiguous;
        s.candidates = std::move(matches);
        return s;
    }
    s.outcome = Selection::Outcome::Found;
    s.device = matches.front();
    s.path = matches.front()->path;
    return s;
}

}  // namespace

Selection selectDevice(const std::string& selector, const std::vector<SerialDevice>& devices, const HostRoots& roots)
{
    Selection none;
    if (selector.rfind("usb:", 0) == 0) {
        std::vector<std::string> parts;
        std::stringstream in(selector.substr(4));
        std::string part;
        while (std::getline(in, part, ':'))
            parts.push_back(part);
        // The serial string may itself hold colons: everything after PID is it.
        const std::size_t serialAt = 4 + (parts.size() > 0 ? parts[0].size() + 1 : 0) + (parts.size() > 1 ? parts[1].size() + 1 : 0);
        if (parts.size() < 2 || !isHexId(parts[0]) || !isHexId(parts[1])) {
            none.outcome = Selection::Outcome::Malformed;
            return none;
        }
        const bool withSerial = parts.size() > 2;
        const std::string serial = withSerial ? selector.substr(serialAt) : std::string();
        std::vector<const SerialDevice*> matches;
        for (const SerialDevice& d : devices)
            if (d.usb && lower(d.usb->vendorId) == lower(parts[0]) && lower(d.usb->productId) == lower(parts[1]) &&
                (!withSerial || d.usb->serial == serial))
                matches.push_back(&d);
        return fromMatches(matches);
    }

    std::error_code ec;
    if (selector.find('/') != std::string::npos) {
        if (!fs::exists(selector, ec))
            return none;
        Selection s;
        s.outcome = Selection::Outcome::Found;
        s.path = selector;
        for (const SerialDevice& d : devices)
            if (sameDevice(selector, d.path))
                s.device = &d;
        return s;
    }

    // A bare name: a device (ttyUSB0), or a by-id or by-path link's name.
    std::vector<const SerialDevice*> matches;
    for (const SerialDevice& d : devices) {
        bool match = d.name == selector;
        for (const auto& links : {d.byId, d.byPath})
            for (const auto& link : links)
                match = match || fs::path(link).filename() == selector;
        if (match)
            matches.push_back(&d);
    }
    Selection s = fromMatches(matches);
    if (s.outcome == Selection::Outcome::Found) {
        for (const auto& links : {s.device->byId, s.device->byPath})
            for (const auto& link : links)
                if (fs::path(link).filename() == selector)
                    s.path = link;
        return s;
    }
    if (s.outcome == Selection::Outcome::NoMatch && fs::exists(fs::path(roots.dev) / selector, ec)) {
        s.outcome = Selection::Outcome::Found;
        s.path = (fs::path(roots.dev) / selector).string();
    }
    return s;
}

std::string stableName(const SerialDevice& device, const std::vector<SerialDevice>& devices)
{
    const bool twin = device.usb && std::any_of(devices.begin(), devices.end(), [&](const SerialDevice& other) {
        return &other != &device && other.name != device.name && other.usbSelector() == device.usbSelector();
    });
    if ((twin || device.byId.empty()) && !device.byPath.empty())
        return device.byPath.front();
    if (!device.byId.empty())
        return device.byId.front();
    return device.path;
}

}  // namespace tolvan::discovery
