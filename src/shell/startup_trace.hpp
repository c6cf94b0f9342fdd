#pragma once
// Start-up milestones for bench/app/startup.sh: with QUIBBET_STARTUP_TRACE naming a file, each
// mark appends a line "<name> <ms since the run began>" to it; without it a mark costs a test.

#include <string_view>

namespace qb::shell {

// Reads the variable and starts the clock; called once, first thing, before any thread starts.
void startup_trace_begin();
bool startup_tracing();
// Any thread.
void startup_mark(std::string_view name);
// A mark for a moment given in Unix milliseconds (a page's own clock).
void startup_mark_at(std::string_view name, double unix_ms);

}  // namespace qb::shell
