#pragma once
// The man page's command reference, written in roff from the same
// description the parser and the per-verb help are made from (verb.h), so
// that a verb or option cannot reach the parser without reaching the page.
// The rest of the page is written by hand; the reference sits between two
// comment lines (kManBegin, kManEnd) and tolvan_man_page keeps it in step.

#include <string>
#include <vector>

#include "cli/verb.h"

namespace tolvan::cli {

inline constexpr const char* kManBegin = ".\\\" BEGIN COMMAND REFERENCE";
inline constexpr const char* kManEnd = ".\\\" END COMMAND REFERENCE";

// The reference: for every verb a synopsis, its summary, each of its
// options with its value and help, and its example; then the options every
// verb takes. Hidden verbs and family names that do nothing alone are left out.
std::string manReference(const std::vector<VerbInfo>& verbs, const std::vector<OptionInfo>& shared);

// What the description lacks for the page: "VERB: no example", "VERB --keep:
// no help", an option a verb names that is not described. Empty when complete.
std::vector<std::string> undocumented(const std::vector<VerbInfo>& verbs, const std::vector<OptionInfo>& shared);

// page with the part between the marks replaced by reference; empty with why
// filled in when the marks are missing or out of order.
std::string withReference(const std::string& page, const std::string& reference, std::string& why);

// The headings (".SS" titles, as written) of the reference parts whose text
// differs between the committed page and the page as it should be, missing
// ones and left-over ones included. Empty when they are the same.
std::vector<std::string> differingParts(const std::string& committed, const std::string& expected);

}  // namespace tolvan::cli
