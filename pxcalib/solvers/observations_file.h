#pragma once

#include <string>

#include "pxcalib/solvers/observations_json.h"

namespace corvan {

// Reads an observations file (observations_json.h) into *out. A missing, unreadable or empty
// file prints "ERROR:  Could not read observations file ( <path> ).\n"; text that is not JSON,
// or a document of the wrong shape or with a malformed hit, prints
// "ERROR:  Could not parse observations file ( <path> ):  <reason>\n". Both return false and
// leave *out untouched. Messages go to standard output.
bool LoadObservationsFile(const std::string& path, ObservationsDocument* out);

}  // namespace corvan
