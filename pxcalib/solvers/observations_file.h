#pragma once

#include <memory>
#include <string>

#include <json/json.h>

#include "pxcalib/solvers/observations_json.h"

namespace corvan {

class CPhotonarchObservations;

// Reads an observations file (observations_json.h) into *out. A missing, unreadable or empty
// file prints "ERROR:  Could not read observations file ( <path> ).\n"; text that is not JSON,
// or a document of the wrong shape or with a malformed hit, prints
// "ERROR:  Could not parse observations file ( <path> ):  <reason>\n". Both return false and
// leave *out untouched. Messages go to standard output.
bool LoadObservationsFile(const std::string& path, ObservationsDocument* out);
// The line above for a file that cannot be read.
void PrintObservationsReadFailure(const std::string& path);
// As CPhotonarchObservations::LoadFromFile, for a regular file only: whatever else the path
// leads to when it is opened (a FIFO, a folder) is not waited on and reads as unreadable.
std::unique_ptr<CPhotonarchObservations> LoadObservationsFromRegularFile(const std::string& path);

// Writes the store's document with a "file_tracking" block as one line of compact JSON and a
// line end, whole or not at all. When the block cannot be made, returns false after its own
// message only. A failed write prints
// "ERROR:  Could not write JSON observations to file ( <path> ).\n" and returns false.
bool WriteObservationsToFile(const std::string& path, const CPhotonarchObservations& store);
// The same with the caller's block, so that the files of one run carry the same stamp.
bool WriteObservationsToFile(const std::string& path, const CPhotonarchObservations& store,
                             const Json::Value& fileTracking);
// The pieces of the above, so that several stores can be written at once and their failures
// told in order: the file's text, and the failed write's message.
std::string ObservationsFileText(const CPhotonarchObservations& store,
                                 const Json::Value& fileTracking);
void PrintObservationsWriteFailure(const std::string& path);

}  // namespace corvan
