// The start-up of a hosted build: the C++ main runs the initialisers in
// their order and hands the arguments to the program's main routine.
#include "runtime.h"

int main(int argc, char** argv) {
  if (clock_init() != 0 || std_streams_init() != 0 || heap_init() != 0) return -3;
  return korvox_main(argc, argv);
}
