// The user-data image as a device hands it over: the header, its check, and every entry of
// its directory. libFuzzer passes the bytes in a buffer of exactly their size, so a read past
// the image is caught.
#include "fuzz/user_data_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvan::fuzz::CheckUserDataImage(data, size);
  return 0;
}
