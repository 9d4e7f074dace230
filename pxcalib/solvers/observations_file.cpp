#include "pxcalib/solvers/observations_file.h"

#include <cstdio>
#include <utility>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"

namespace corvan {

bool LoadObservationsFile(const std::string& path, ObservationsDocument* out) {
  const std::string text = Path_ReadTextFile(path);
  if (text.empty()) {
    std::printf("ERROR:  Could not read observations file ( %s ).\n", path.c_str());
    return false;
  }
  Json::Value root;
  std::string errors;
  ObservationsDocument document;
  if (!ParseJsonText(text, &root, &errors) ||
      !GuardJsonRead([&] { ObservationsFromJson(&document, root); }, &errors)) {
    std::printf("ERROR:  Could not parse observations file ( %s ):  %s\n", path.c_str(),
                errors.c_str());
    return false;
  }
  *out = std::move(document);
  return true;
}

}  // namespace corvan
