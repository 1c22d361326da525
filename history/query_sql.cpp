/*
 * Turns a history Query into one SELECT over tolvan_operations in which every filter value travels
 * as a bound parameter, numbered in the order it was added. Each filter that is set appends a
 * condition, the first joined with WHERE and the rest with AND. Newest rows come first, and a
 * positive limit adds a final LIMIT parameter.
 */
#include "history/query_sql.h"

namespace tolvan::history {

BuiltQuery buildQuery(const Query& q, const std::function<std::string(int)>& placeholder)
{
    BuiltQuery b;
    std::string where;
    // add pushes the value before asking for its mark, so the mark's number equals the new
    // parameter count: the first filter gets placeholder(1), e.g. "$1".
    auto add = [&](const std::string& condition, schema::Value v) {
        b.params.push_back(std::move(v));
        where += (where.empty() ? " WHERE " : " AND ") + condition + placeholder(static_cast<int>(b.params.size()));
    };
    auto textValue = [](const std::string& s) {
        schema::Value v;
        v.kind = schema::Value::Kind::Text;
        v.s = s;
        return v;
    };
    auto intValue = [](std::int64_t i) {
        schema::Value v;
        v.kind = schema::Value::Kind::Int;
        v.i = i;
        return v;
    };
    if (!q.serial.empty())
        add("serial = ", textValue(q.serial));
    if (q.sinceMs)
        add("started_ms >= ", intValue(*q.sinceMs));
    if (q.untilMs)
        add("started_ms < ", intValue(*q.untilMs));
    if (!q.command.empty())
        add("command = ", textValue(q.command));
    if (q.failedOnly)
        add("outcome <> ", textValue(kSucceeded));
    if (!q.outcome.empty())
        add("outcome = ", textValue(q.outcome));
    b.sql = "SELECT " + schema::columnList() + " FROM tolvan_operations" + where + " ORDER BY started_ms DESC, id DESC";
    if (q.limit > 0) {
        b.params.push_back(intValue(q.limit));
        b.sql += " LIMIT " + placeholder(static_cast<int>(b.params.size()));
    }
    return b;
}

}  // namespace tolvan::history
