#pragma once
// Texts of the service history that reach the technician.

namespace tolvan::history::texts {

inline constexpr const char* kLocationSchemeBad =
    "history location must be a URL postgresql://[user[:password]@]host[:port]/database or sqlite:/path/file";
inline constexpr const char* kNoDataFolder = "the history has no folder: ";
inline constexpr const char* kSqlitePathBad = "sqlite: needs an absolute file path, as in sqlite:/var/lib/tolvan/history.sqlite";
inline constexpr const char* kUrlCharactersBad = "history URL holds a blank, a control character or a bad %-escape";
inline constexpr const char* kUrlHostBad = "history URL names a bad host or port";
inline constexpr const char* kUrlRefused = "history URL refused: ";
// %s: the database file or the masked URL, then why.
inline constexpr const char* kStoreUnusable = "history store %s cannot be used: %s";
inline constexpr const char* kSchemaTooNew = "its schema version %d is newer than this program's %d";
// %s: why the store did not take the row, then the pending file.
inline constexpr const char* kRowPending = "history: %s; the row waits in %s";
inline constexpr const char* kRowsMoved = "history: %zu waiting rows moved from %s into the history";
inline constexpr const char* kPendingUnreadable = "history: %s lines of %s cannot be read; they stay there";
inline constexpr const char* kRowLost = "history: the row could be neither stored nor kept in %s (%s): %s";
inline constexpr const char* kIdsTaken = "other rows already hold every id this row could take";
inline constexpr const char* kFolderUnusable = "cannot create the folder %s: %s";

}  // namespace tolvan::history::texts
