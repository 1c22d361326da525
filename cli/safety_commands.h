#pragma once
// The commands that read before they write or compare afterwards: program
// (backup, write, verify, identity guard), restore, verify, backup, backups.

#include <string>

#include "service/flow_history.h"
#include "service/flows.h"

namespace tolvan::cli {

struct SafetyOptions {
    std::string device;  // --device, for the cause lines
    bool showProgress = false;
    bool backup = true;   // --no-backup turns it off
    bool verify = true;   // --no-verify turns it off
    bool force = false;   // restore: any radio
    std::string diffFile; // --diff FILE
    ConnectionFactory connect;
    FlowHistory* history = nullptr;  // where the radio commands are recorded
};

int programCommand(const SafetyOptions& options, const std::string& archivePath);
int restoreCommand(const SafetyOptions& options, const std::string& backupPath);
int verifyCommand(const SafetyOptions& options, const std::string& archivePath);
int backupCommand(const SafetyOptions& options, const std::string& archivePath, const std::string& output);
int backupsCommand(const std::string& serial);

}  // namespace tolvan::cli
