#pragma once
// Texts of the Load Archive chooser: the file dialog's own words, so the
// Load Archive flow reads as it always has.

namespace tolvan::chooser_texts {

// The open dialog's default caption.
inline constexpr const char* kTitle = "Open";
inline constexpr const char* kLookIn = "Look in:";
inline constexpr const char* kFileName = "File name:";
inline constexpr const char* kFilesOfType = "Files of type:";
inline constexpr const char* kOpen = "&Open";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kParentFolder = "Parent Directory";
inline constexpr const char* kNameColumn = "Name";
inline constexpr const char* kSizeColumn = "Size";
inline constexpr const char* kTypeColumn = "Type";
inline constexpr const char* kDateColumn = "Date Modified";
inline constexpr const char* kFolderType = "Folder";
inline constexpr const char* kFileType = "tvn File";
// %1: how many names the folder holds beyond those listed.
inline constexpr const char* kTruncated = "Only the first %1 names of this folder are listed; type a name to open another.";
// The archive suffix the list keeps.
inline constexpr const char* kSuffix = ".tvn";

// Object names the probe and the tests find the parts by.
inline constexpr const char* kListName = "archiveList";
inline constexpr const char* kFolderFieldName = "lookIn";
inline constexpr const char* kNameFieldName = "fileName";

}  // namespace tolvan::chooser_texts
