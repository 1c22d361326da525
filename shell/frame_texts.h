/*
 * The main frame's fixed strings: menu and toolbar captions, and a table that pairs command ids
 * with the hints shown in the status bar. The captions mark their access key with '&'. hint()
 * turns an id into its hint and needs no other state. Because it and the table are constexpr, the
 * lookup can also run at compile time.
 */
#pragma once
// Every text of the main frame: caption, menu, toolbar and the hint string table.

#include <array>
#include <utility>

#include "shell/command_ids.h"

namespace tolvan::frame_texts {

// The words and sixteen blanks: application name and frame caption alike.
inline constexpr const char* kAppName = "Tolvan Tool                ";

// The '&' puts the access key on the letter after it, so each caption within one menu should mark
// a different letter.
inline constexpr const char* kOperations = "&Operations";
inline constexpr const char* kLoadArchive = "&Load Archive";
inline constexpr const char* kProgramCodeplug = "&Program Radio Codeplug";
inline constexpr const char* kTempCompRead = "Temp Comp Data &Read";
inline constexpr const char* kTempCompWrite = "Temp Comp Data &Write";
inline constexpr const char* kProgramSerialNo = "&S/N No. programming";
inline constexpr const char* kReadSerialNo = "Rea&d S/N No.";
// The text after the tab is the shortcut label that a menu shows at the right of the item; '&'
// still marks the access key.
inline constexpr const char* kExit = "E&xit\tAlt+F4";
inline constexpr const char* kCommunication = "&Communication Settings";
inline constexpr const char* kComPortSettings = "&COM Port Settings";
inline constexpr const char* kHelp = "&Help";
inline constexpr const char* kAbout = "&About...";
inline constexpr const char* kToolbar = "Toolbar";
// Ours: the Service menu, before Help.
inline constexpr const char* kService = "Ser&vice";
inline constexpr const char* kSafetyNet = "Safety &Net: Back Up and Read Back";
inline constexpr const char* kVerifyRadio = "&Verify Radio";
inline constexpr const char* kBackUpRadio = "&Back Up Radio...";
inline constexpr const char* kRestoreRadio = "&Restore Radio...";
inline constexpr const char* kBackups = "B&ackups";
inline constexpr const char* kServiceHistory = "Service &History";
inline constexpr const char* kSerialDevices = "Serial &Devices";
inline constexpr const char* kCheckComputer = "&Check This Computer";
// Ours: the loaded archive's file name, after the fixed caption.
inline constexpr const char* kArchiveInCaption = "- %1";

// The string table of hints, shown in the status bar.
inline constexpr std::array<std::pair<int, const char*>, 24> kHints = {{
    {cmd::kOperationsMenu, "Perform radio related operations"},
    {cmd::kLoadArchive, "Loads Tolvan Archive Files (*.TVN)"},
    {cmd::kCommunicationMenu, "Edit current communication settings"},
    {cmd::kComPortSettings, "Select communications port"},
    {cmd::kProgramSerialNo, "Program radio serial no."},
    {cmd::kTempCompRead, "Read radio Temp Comp data"},
    {cmd::kTempCompWrite, "Write radio Temp Comp data"},
    {cmd::kReadSerialNo, "Reads radio serial no."},
    {cmd::kProgramCodeplug, "Program radio codeplug (with *.TVN) files"},
    {cmd::kHelpMenu, "Access online help"},
    {cmd::kHelpContents, "Help table of contents"},
    {cmd::kHelpUsing, "Help on using online Help"},
    {cmd::kAuthoring, "Access authoring information regarding the Tolvan Tool"},
    {cmd::kHelpAbout, "About the Tolvan Tool application"},
    {cmd::kExit, "Exits the  Tolvan Tool application "},
    // Ours.
    {cmd::kServiceMenu, "Back up, verify and restore radios; history, devices and this computer"},
    {cmd::kSafetyNet, "Back up the radio before programming and read it back afterwards"},
    {cmd::kVerifyRadio, "Compare the radio's memory with the loaded archive"},
    {cmd::kBackUpRadio, "Save the radio memory the loaded archive covers"},
    {cmd::kRestoreRadio, "Put one of this radio's backups back into it"},
    {cmd::kBackups, "Every backup on this computer"},
    {cmd::kServiceHistory, "Every radio operation recorded"},
    {cmd::kSerialDevices, "Serial devices and cables, and which COM port names them"},
    {cmd::kCheckComputer, "Why this computer might not reach a radio, and the fixes"},
}};

// Linear scan over the 24 entries, where the first entry whose id matches wins. A duplicate id
// would therefore hide the later hint. The array's size must equal the number of entries: more
// will not compile, and fewer would leave {0, nullptr} pairs that hint(0) could return.
constexpr const char* hint(int id)
{
    for (const auto& [key, text] : kHints)
        if (key == id)
            return text;
    // An id with no entry gets an empty hint, for example a command added to a menu but not to the
    // table.
    return "";
}

}  // namespace tolvan::frame_texts
