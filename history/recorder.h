#pragma once
// Records one row per radio operation without ever disturbing the radio work:
// a row the store cannot take waits in the pending file, and every problem
// comes back as a warning text, never as an exception. One recorder serves all
// the radios of a command: record() and movePending() may be called from
// several threads at once and take turns on the one store connection.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history/location.h"
#include "history/record.h"
#include "history/store.h"

namespace tolvan::history {

class Recorder {
public:
    explicit Recorder(Location where, StoreOptions options = {});
    ~Recorder();

    // Moves waiting rows first, then stores this one; returns warnings.
    std::vector<std::string> record(const Record& row);
    // Moves waiting rows into the store; returns warnings.
    std::vector<std::string> movePending();

    const Location& location() const { return where_; }
    // The store, opened on first use; nothing, with *why set, when it cannot be.
    // Not to be used while other threads record.
    Store* store(std::string* why);

private:
    Store* openedStore(std::string* why);  // with mutex_ held
    void moveInto(Store& s, std::vector<std::string>& warnings);

    std::mutex mutex_;

    Location where_;
    StoreOptions options_;
    std::unique_ptr<Store> store_;
    std::string openFailure_;  // opened once per process: a dead server is not waited for twice
};

}  // namespace tolvan::history
