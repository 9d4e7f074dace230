/*
 * Turns a base argument into a BaseStationInfo: an 8-character name with no extension is taken as
 * a hexadecimal serial on default values, and anything else is read as a base configuration file.
 */
#include "pxcalib/base_argument.h"

#include <cstdio>

#include "pxcalib/driver/path_names.h"
#include "pxcalib/driver/serial_hex.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/base_config_json.h"

namespace corvan {

bool LoadBaseArgument(const std::string& argument, BaseStationInfo* base) {
  if (Path_GetExtension(argument).empty() && argument.size() == 8) {
    BaseStationInfoInitDefault(base);
    base->serialNumber = ParseSerialHex(argument);
    return true;
  }
  if (!ReadBaseConfigFile(argument, base)) {
    std::printf("ERROR:  Could not read basestation config file ( %s ).\n", argument.c_str());
    return false;
  }
  return true;
}

}  // namespace corvan
