// Quibbet's entry point: everything else lives in the library.
#include "lib/shell.hpp"

int main(int argc, char** argv) { return qb::app::run(argc, argv); }
