/*
 * Merges the changes a command made to a configuration record back into the parsed document it was
 * read from. SerializeChangedConfig raises the revision in the changed record's JSON. It then
 * passes the record's JSON before and after the change to ApplyJsonChanges. That function recurses
 * through objects via ApplyMemberChanges and through equal-length arrays by index, and where the
 * document's shape does not match it replaces the value whole. The merged document is written out
 * styled.
 */
#include "photonarch_console/config_rewrite.h"

#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"

namespace corvan {
namespace {

void ApplyMemberChanges(Json::Value* document, const Json::Value& before,
                        const Json::Value& after) {
  for (const std::string& name : before.getMemberNames()) {
    // Removals run first, so a name only in `before` is dropped from the document even if it still
    // holds it.
    if (!after.isMember(name)) document->removeMember(name);
  }
  for (const std::string& name : after.getMemberNames()) {
    const bool was_there = before.isMember(name);
    if (was_there && before[name] == after[name]) continue;
    // Recursing only where the document also has the member keeps that member's own unknown
    // children; otherwise `after`'s whole value is written.
    if (was_there && document->isMember(name)) {
      ApplyJsonChanges(&(*document)[name], before[name], after[name]);
    } else {
      (*document)[name] = after[name];
    }
  }
}

}  // namespace

void ApplyJsonChanges(Json::Value* document, const Json::Value& before, const Json::Value& after) {
  if (before == after) return;
  if (before.isObject() && after.isObject() && document->isObject()) {
    ApplyMemberChanges(document, before, after);
    return;
  }
  // Extra document elements past `after`'s length survive: a document of 3 elements against
  // records of 2 keeps its third.
  if (before.isArray() && after.isArray() && document->isArray() && before.size() == after.size() &&
      document->size() >= after.size()) {
    for (Json::ArrayIndex i = 0; i < after.size(); ++i) {
      ApplyJsonChanges(&(*document)[i], before[i], after[i]);
    }
    return;
  }
  *document = after;
}

std::string SerializeChangedConfig(const Json::Value& original, const DeviceConfig& read,
                                   const DeviceConfig& changed) {
  Json::Value after = changed.ToJson();
  // As SerializeWithNewRevision raises it.
  after["revision"] = JsonNumber(ReadJsonUInt(after, "revision", 0) + 1);
  Json::Value document = original;
  ApplyJsonChanges(&document, read.ToJson(), after);
  return WriteJsonStyled(document);
}

}  // namespace corvan
