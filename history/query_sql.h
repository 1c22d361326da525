#pragma once
// The SELECT both engines run: only placeholders in the text, the values bound.

#include <functional>
#include <string>
#include <vector>

#include "history/record.h"
#include "history/schema.h"

namespace tolvan::history {

struct BuiltQuery {
    std::string sql;
    std::vector<schema::Value> params;
};

// placeholder(n) gives the engine's mark for the n-th (1-based) parameter.
BuiltQuery buildQuery(const Query& q, const std::function<std::string(int)>& placeholder);

}  // namespace tolvan::history
