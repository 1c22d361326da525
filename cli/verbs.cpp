// The list of verbs and the options they share: the one description the
// parser, the help and the shell completions are made from.

#include "cli/verb.h"
#include "cli/verb_texts.h"

namespace tolvan::cli {

const std::vector<VerbInfo>& allVerbs()
{
    static const std::vector<VerbInfo> verbs = [] {
        std::vector<VerbInfo> all;
        for (auto part : {programVerbs, verifyVerbs, backupVerbs, checkVerbs, serialVerbs, tempCompVerbs, portVerbs,
                          doctorVerbs, historyVerbs, configVerbs, completionVerbs}) {
            for (VerbInfo& v : part())
                all.push_back(std::move(v));
        }
        return all;
    }();
    return verbs;
}

const std::vector<OptionInfo>& sharedOptions()
{
    static const std::vector<OptionInfo> options = {
        {"--device", "-d", "DEVICE", kHelpDevice, Complete::Device, kDeviceMissing},
        {"--devices", "", "FILE", kHelpDevices, Complete::File, kDevicesMissing},
        {"--history", "", "URL", kHelpHistory, Complete::Nothing, kHistoryMissing},
        {"--trace", "", "FILE", kHelpTrace, Complete::File, kTraceMissing},
        {"--json", "", "", kHelpJson},
        {"--quiet", "-q", "", kHelpQuiet},
        {"--help", "-h", "", kHelpHelp},
        // Those below belong to some verbs only; see VerbInfo::options.
        {"--format", "", "FORMAT", kHelpFormat, Complete::Format},
        {"--no-backup", "", "", kHelpNoBackup},
        {"--backup", "", "", kHelpBackup},
        {"--no-verify", "", "", kHelpNoVerify},
        {"--verify", "", "", kHelpVerify},
        {"--diff", "", "FILE", kHelpDiff, Complete::File, kDiffMissing},
        {"--force", "", "", kHelpForce},
        {"--full", "", "", kHelpFull},
    };
    return options;
}

const OptionInfo* sharedOption(const std::string& longName)
{
    for (const OptionInfo& o : sharedOptions())
        if (o.longName == longName)
            return &o;
    return nullptr;
}

const VerbInfo* findVerb(const std::string& name)
{
    for (const VerbInfo& v : allVerbs())
        if (v.name == name)
            return &v;
    return nullptr;
}

}  // namespace tolvan::cli
