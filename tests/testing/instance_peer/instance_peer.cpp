// One start of the app as far as the single-instance check: takes the socket and the data
// folder's lock and prints on stdout what came of it, one line each:
//   "primary", then "second <args…>" for every start handed to it, until stdin closes;
//   "handed over"; or "refused <reason>".
// A line "quit" on stdin makes the primary quit as the app does: it prints "leaving", then
// "told to wait" for each start that meets it so, and ends when stdin closes.
//
//   instance_peer <socket path> <data folder> [arguments handed over]

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<std::string> args(argv + 3, argv + argc);
  std::mutex mu;
  auto say = [&](const std::string& line) {
    std::lock_guard g(mu);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  auto instance =
      qb::shell::SingleInstance::acquire(argv[1], argv[2], args, "/", [&](std::vector<std::string> got, std::string) {
        std::string line = "second";
        for (const auto& a : got) line += " " + a;
        say(line);
      });
  if (!instance) {
    say("refused " + instance.error().display());
    return 0;
  }
  if (!*instance) {
    say("handed over");
    return 0;
  }
  say("primary");
  std::string input;
  char c;
  while (::read(0, &c, 1) > 0) {
    input += c;
    if (input == "quit\n") {
      (*instance)->leaving([&] { say("told to wait"); });
      say("leaving");
    }
  }
  return 0;
}
