// Quibbet's entry point: everything else lives in the library.
#include <malloc.h>

#include "shell/shell.hpp"

int main(int argc, char** argv) {
  // Buffers of half a megabyte and more (a whole library's JSON answer and its copies on the way
  // to the web view) get pages of their own that go back to the system when freed. Left to
  // itself the allocator raises this limit after the first such free, and the freed buffers of a
  // 10 000-card library stay resident for the rest of the run.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  return qb::shell::run(argc, argv);
}
