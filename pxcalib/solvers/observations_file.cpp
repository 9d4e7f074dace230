/*
 * Loads and saves a device's observation store through the observations document of
 * observations_json.h. Reading goes from file text to JSON to an ObservationsDocument, and StoreOf
 * then builds a new CPhotonarchObservations from that document. Writing goes the other way: the
 * store copies itself into a document in ToJson, and the "file_tracking" block is added
 * afterwards. File failures print one error to standard output and yield false or nullptr. A
 * document reaches the caller only after it has been read whole.
 */
#include "pxcalib/solvers/observations_file.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/solvers/file_tracking.h"
#include "pxcalib/solvers/photonarch_observations.h"

namespace corvan {
namespace {

// A new store of the document's device, bases and observations (their hits counted anew).
std::unique_ptr<CPhotonarchObservations> StoreOf(ObservationsDocument* document) {
  auto store = std::make_unique<CPhotonarchObservations>(document->deviceConfig);
  store->expectedBaseCount = document->expectedBaseCount;
  store->primaryBaseSerial = document->primaryBaseSerial;
  for (auto& [serial, record] : document->bases) {
    // operator[] creates the base's record. Because the base info is moved out, the document is
    // spent after this.
    PerBaseObservations& base = store->bases[serial];
    base.baseInfo = std::move(record.baseInfo);
    // Reserving first keeps the one-by-one AddObservation calls below from regrowing the vector.
    base.observations.reserve(record.observations.size());
    for (const PoseObservation& observation : record.observations) {
      base.AddObservation(observation);
    }
  }
  return store;
}

// The document in `text`, the content of the file at `path`, as LoadObservationsFile reads it.
bool ParseObservationsText(const std::string& path, const std::string& text,
                           ObservationsDocument* out) {
  // A missing or unreadable file also arrives here as empty text, so it gets the read message
  // rather than a parse error.
  if (text.empty()) {
    PrintObservationsReadFailure(path);
    return false;
  }
  Json::Value root;
  std::string errors;
  ObservationsDocument document;
  // The read goes into a local document, so a reader that throws part way leaves *out as it was.
  // GuardJsonRead turns that throw into false and puts its reason in errors, which the message
  // below prints.
  if (!ParseJsonText(text, &root, &errors) ||
      !GuardJsonRead([&] { ObservationsFromJson(&document, root); }, &errors)) {
    std::printf("ERROR:  Could not parse observations file ( %s ):  %s\n", path.c_str(),
                errors.c_str());
    return false;
  }
  *out = std::move(document);
  return true;
}

}  // namespace

bool LoadObservationsFile(const std::string& path, ObservationsDocument* out) {
  return ParseObservationsText(path, Path_ReadTextFile(path), out);
}

void PrintObservationsReadFailure(const std::string& path) {
  std::printf("ERROR:  Could not read observations file ( %s ).\n", path.c_str());
}

void CPhotonarchObservations::ToJson(Json::Value* out) const {
  ObservationsDocument document;
  document.deviceConfig = deviceConfig;
  document.expectedBaseCount = expectedBaseCount;
  document.primaryBaseSerial = primaryBaseSerial;
  for (const auto& [serial, base] : bases) {
    // bases is keyed by serial, so the document's map gets the bases in ascending serial order,
    // the order the multi-base writer lists them.
    document.bases[serial] = {base.baseInfo, base.observations};
  }
  ObservationsToJson(document, out);
}

std::unique_ptr<CPhotonarchObservations> CPhotonarchObservations::FromJson(const Json::Value& root,
                                                                           std::string* error) {
  ObservationsDocument document;
  // A malformed document yields nullptr with the reason in *error. Nothing is printed here.
  if (!GuardJsonRead([&] { ObservationsFromJson(&document, root); }, error)) return nullptr;
  return StoreOf(&document);
}

std::unique_ptr<CPhotonarchObservations> CPhotonarchObservations::LoadFromFile(
    const std::string& path) {
  ObservationsDocument document;
  if (!LoadObservationsFile(path, &document)) return nullptr;
  return StoreOf(&document);
}

std::unique_ptr<CPhotonarchObservations> LoadObservationsFromRegularFile(const std::string& path) {
  ObservationsDocument document;
  // This shares the empty-text check and the parse with LoadObservationsFile; only the way the
  // text is read differs.
  if (!ParseObservationsText(path, Path_ReadRegularTextFile(path), &document)) return nullptr;
  return StoreOf(&document);
}

bool WriteObservationsToFile(const std::string& path, const CPhotonarchObservations& store) {
  Json::Value file_tracking;
  // Without a block nothing is written, so this overload writes no file that lacks
  // "file_tracking".
  if (!MakeFileTrackingBlock(&file_tracking)) return false;
  return WriteObservationsToFile(path, store, file_tracking);
}

std::string ObservationsFileText(const CPhotonarchObservations& store,
                                 const Json::Value& fileTracking) {
  Json::Value root;
  store.ToJson(&root);
  // This is set after ToJson because ObservationsToJson makes the root a new object. The reader
  // ignores the member.
  root["file_tracking"] = fileTracking;
  return WriteJsonCompact(root);
}

void PrintObservationsWriteFailure(const std::string& path) {
  std::printf("ERROR:  Could not write JSON observations to file ( %s ).\n", path.c_str());
}

bool WriteObservationsToFile(const std::string& path, const CPhotonarchObservations& store,
                             const Json::Value& fileTracking) {
  if (Path_WriteTextFile(path, ObservationsFileText(store, fileTracking).c_str())) return true;
  PrintObservationsWriteFailure(path);
  return false;
}

}  // namespace corvan
