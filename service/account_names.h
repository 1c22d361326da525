#pragma once
// The names of this user and of a group, looked up with the reentrant calls:
// several radios' workers describe their failures at the same time.

#include <string>

#include <sys/types.h>

namespace tolvan {

// The user's login name; the number when it has none.
std::string userNameOf(uid_t uid);
// userNameOf the effective user.
std::string effectiveUserName();
// The group's name; the number when it has none.
std::string groupNameOf(gid_t gid);

}  // namespace tolvan
