// The fake portal as a program, for tests that drive the whole app: it prints "ready", then one
// "bound <id>\t<trigger>\t<description>" line per shortcut and "end" after every bind; each
// "press <id>" line on its input presses that shortcut. It ends when its input closes.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "fakes/dbus/fake_portal.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <bus address>\n", argv[0]);
    return 2;
  }
  qb::testing::FakePortal portal(argv[1]);
  if (!portal.ok()) {
    std::fprintf(stderr, "fake portal: could not own the portal's name\n");
    return 1;
  }
  static std::mutex out;
  portal.on_bind([](const std::vector<qb::testing::FakePortal::Bound>& set) {
    std::lock_guard g(out);
    for (const auto& b : set) std::printf("bound %s\t%s\t%s\n", b.id.c_str(), b.trigger.c_str(), b.description.c_str());
    std::printf("end\n");
    std::fflush(stdout);
  });
  {
    std::lock_guard g(out);
    std::printf("ready\n");
    std::fflush(stdout);
  }
  std::string line;
  while (std::getline(std::cin, line))
    if (line.rfind("press ", 0) == 0) portal.press(line.substr(6));
  return 0;
}
