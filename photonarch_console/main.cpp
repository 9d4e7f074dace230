/*
 * Line-buffers stdout, then runs the console on standard input.
 */
#include <cstdio>
#include <iostream>

#include "photonarch_console/console_main.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return corvan::ConsoleMain(argc, argv, std::cin);
}
