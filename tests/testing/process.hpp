#pragma once
// Programs a test starts beside itself (sound servers, proxies, web servers): started with extra
// environment entries, ended by their pid and waited for.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qb::testing {

// Whether `tool` is a program on PATH.
bool on_path(const std::string& tool);

// Starts `argv` with extra environment entries (replacing those of the same name); standard
// output to `out_fd` when given, otherwise to nothing, standard error to `err_fd` and standard
// input from `in_fd` likewise. The child ends with the test process.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1, int err_fd = -1,
            int in_fd = -1);

// SIGTERM, then SIGKILL if it is still there after two seconds; waited for either way.
void stop_pid(pid_t pid);

}  // namespace qb::testing
