/*
 * Message pieces shared by the file code. Each is joined to a path by concatenation. The pieces
 * holding printf conversions (%zu, %u, %04o) must first be formatted with matching arguments, as
 * readOpened does with kLargerThan and a size_t bound.
 */
#pragma once
// The problems the file rules name; each is followed by the path it is about
// or completes a sentence that names it.

namespace tolvan::files::texts {

inline constexpr const char* kCannotCreate = "cannot create ";
inline constexpr const char* kCannotCreateIn = "cannot create a file in ";
inline constexpr const char* kCannotOpen = "cannot open ";
inline constexpr const char* kCannotRead = "cannot read ";
inline constexpr const char* kNotRegular = "not a regular file";
inline constexpr const char* kLargerThan = " is larger than %zu bytes";
inline constexpr const char* kCannotWrite = "cannot write ";
inline constexpr const char* kCannotReplace = "cannot replace ";
inline constexpr const char* kCannotLock = "cannot lock ";
inline constexpr const char* kNotAFolder = ": it exists and is not a folder";
inline constexpr const char* kIsALink = ": it is a symbolic link, not a folder of its own; remove it and run again";
// Takes two unsigned user ids, in the order the sentence names them: the folder's owner first,
// then the current user.
inline constexpr const char* kForeignOwner = ": it belongs to user %u, not to you (user %u); remove it and run again";
inline constexpr const char* kWritableByOthers =
    ": other users may write into it (mode %04o); make it yours alone (chmod 700) and run again";
inline constexpr const char* kNotRegularFile = ": not a regular file";
inline constexpr const char* kNoDataHome =
    "neither XDG_DATA_HOME nor HOME names a folder, and the user has no home folder";

}  // namespace tolvan::files::texts
