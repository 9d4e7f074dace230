#include <cstdio>
#include <iostream>

#include "pxcalib/pxcalib_main.h"

int main(int argc, char** argv) {
  // Progress lines must reach a watching operator or a log as they happen.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return corvan::PxcalibMain(argc, argv, std::cin);
}
