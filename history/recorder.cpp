/*
 * Stores each operation row through a store opened on first use, and falls back to the pending
 * file when there is no store or it refuses the row. One mutex serialises record(), movePending()
 * and store(), and openedStore() runs under it. A failed open is remembered, so later calls fail
 * at once with the same text. record() first drains the pending rows, so older rows reach the
 * store before the new one.
 */
#include "history/recorder.h"

#include <cstdio>

#include "history/format.h"
#include "history/pending.h"
#include "history/texts.h"

namespace tolvan::history {

namespace {


}  // namespace

Recorder::Recorder(Location where, StoreOptions options) : where_(std::move(where)), options_(options) {}

Recorder::~Recorder() = default;

Store* Recorder::store(std::string* why)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return openedStore(why);
}

Store* Recorder::openedStore(std::string* why)
{
    if (store_)
        return store_.get();
    // Only the first failed open tries to connect; once openFailure_ is set, the store is not
    // opened again for the life of the recorder.
    if (openFailure_.empty()) {
        try {
            store_ = openStore(where_, options_);
            return store_.get();
        } catch (const StoreError& e) {
            // A store error may carry connection text, so the password is masked before the text
            // goes into a warning.
            openFailure_ = formatText(texts::kStoreUnusable, where_.shown().c_str(), maskPassword(e.what()).c_str());
        } catch (const std::exception& e) {
            openFailure_ = formatText(texts::kStoreUnusable, where_.shown().c_str(), e.what());
        }
    }
    *why = openFailure_;
    return nullptr;
}

void Recorder::moveInto(Store& s, std::vector<std::string>& warnings)
{
    try {
        const Moved m = history::movePending(where_, s);
        if (m.rows > 0)
            warnings.push_back(formatText(texts::kRowsMoved, m.rows, where_.pendingPath.c_str()));
        if (m.unreadable > 0)
            warnings.push_back(formatText(texts::kPendingUnreadable, std::to_string(m.unreadable).c_str(),
                                      where_.pendingPath.c_str()));
    } catch (const StoreError& e) {
        warnings.push_back(formatText(texts::kStoreUnusable, where_.shown().c_str(), maskPassword(e.what()).c_str()));
    }
}

std::vector<std::string> Recorder::movePending()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> warnings;
    std::string why;
    if (Store* s = openedStore(&why))
        moveInto(*s, warnings);
    else
        warnings.push_back(why);
    return warnings;
}

std::vector<std::string> Recorder::record(const Record& row)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> warnings;
    std::string why;
    if (Store* s = openedStore(&why)) {
        moveInto(*s, warnings);
        try {
            s->insert({row});
            return warnings;
        } catch (const StoreError& e) {
            why = formatText(texts::kStoreUnusable, where_.shown().c_str(), maskPassword(e.what()).c_str());
        }
    }
    // Reached when no store opened or the insert threw, and why then holds the reason. An empty
    // result means the row waits in the pending file. Otherwise the result is the problem, and the
    // row's JSON goes into the warning so its content still reaches the user.
    const std::string kept = appendPending(where_, row);
    if (kept.empty())
        warnings.push_back(formatText(texts::kRowPending, why.c_str(), where_.pendingPath.c_str()));
    else
        warnings.push_back(formatText(texts::kRowLost, where_.pendingPath.c_str(), kept.c_str(), toJsonLine(row).c_str()));
    return warnings;
}

}  // namespace tolvan::history
