#pragma once
// Which bench a row or a shared backup comes from.

#include <string>

namespace tolvan::history {

// TOLVAN_BENCH_HOST when set (a bench behind a generic host name, or a test
// playing two benches on one machine), else the host name; empty when unknown.
std::string benchHost();

}  // namespace tolvan::history
