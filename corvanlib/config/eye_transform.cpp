/*
 * Reads and writes one eye's transform as JSON: two row-major 3x3 float matrices, three distortion
 * records and a few float scalars. FromJson reads each member with its default, then copies the
 * main distortion into any colour record that is empty. ToJson writes only the members that differ
 * from their Reset values.
 */
#include "corvanlib/config/eye_transform.h"

#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"

namespace corvan {
namespace {

constexpr Matrix3f kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Entry (i, j) of a matrix given as rows, each read as a double and narrowed to float, with
// the default that identity_default chooses for a missing or wrong-kind entry.
Matrix3f ReadMatrix(const Json::Value& rows, bool identity_default) {
  Matrix3f matrix;
  for (int i = 0; i < 3; ++i) {
    const Json::Value& row = JsonElement(rows, i);
    for (int j = 0; j < 3; ++j) {
      // The fallback depends on the entry: intrinsics fall back to the identity diagonal and
      // eye_to_head to 0, so an eye_to_head row [1, 0] becomes [1, 0, 0].
      const float fallback = identity_default && i == j ? 1.0f : 0.0f;
      matrix[3 * i + j] = ReadJsonFloat(row, j, fallback);
    }
  }
  return matrix;
}

}  // namespace

Json::Value Matrix3ToJson(const Matrix3f& matrix) {
  Json::Value rows(Json::arrayValue);
  for (int i = 0; i < 3; ++i) {
    Json::Value row(Json::arrayValue);
    for (int j = 0; j < 3; ++j) row.append(JsonNumber(matrix[3 * i + j]));
    rows.append(row);
  }
  return rows;
}

void EyeTransform::Reset() { *this = EyeTransform(); }

void EyeTransform::FromJson(const Json::Value& object) {
  intrinsics = ReadMatrix(JsonMember(object, "intrinsics"), /*identity_default=*/true);
  distortion.FromJson(JsonMember(object, "distortion"));
  distortion_red.FromJson(JsonMember(object, "distortion_red"));
  distortion_blue.FromJson(JsonMember(object, "distortion_blue"));
  // The fill runs after all three reads, so a colour given explicitly wins and only an empty one
  // is replaced; an empty main copies nothing.
  if (!distortion.IsEmpty()) {
    // A file may give only one colour; each falls back on its own.
    if (distortion_red.IsEmpty()) distortion_red = distortion;
    if (distortion_blue.IsEmpty()) distortion_blue = distortion;
  }
  undistort_r2_cutoff = ReadJsonFloat(object, "undistort_r2_cutoff", 0.0f);
  grow_for_undistort = ReadJsonFloat(object, "grow_for_undistort", 0.0f);
  const Json::Value& to_head = JsonMember(object, "eye_to_head");
  // Presence is recorded separately because an eye_to_head equal to the identity must still be
  // written when the file had one.
  eye_to_head_present = !to_head.isNull();
  eye_to_head = eye_to_head_present ? ReadMatrix(to_head, /*identity_default=*/false) : kIdentity;
  panel_clocking = ReadJsonFloat(object, "panel_clocking", 0.0f);
}

Json::Value EyeTransform::ToJson() const {
  Json::Value json;
  if (intrinsics != kIdentity) json["intrinsics"] = Matrix3ToJson(intrinsics);
  const Json::Value main = distortion.ToJson();
  // A main distortion that ToJson leaves null also suppresses both colour records, whatever they
  // hold.
  if (!main.isNull()) {
    json["distortion"] = main;
    const Json::Value red = distortion_red.ToJson();
    const Json::Value blue = distortion_blue.ToJson();
    // Both colours are written whenever either one differs. A POLY2_TANGENT main with zero data is
    // empty and fills nothing, yet it writes its type, so its unfilled colours are written as
    // null.
    if (red != main || blue != main) {
      json["distortion_red"] = red;
      json["distortion_blue"] = blue;
    }
  }
  if (undistort_r2_cutoff != 0.0f) json["undistort_r2_cutoff"] = JsonNumber(undistort_r2_cutoff);
  if (grow_for_undistort != 0.0f) json["grow_for_undistort"] = JsonNumber(grow_for_undistort);
  if (eye_to_head_present) json["eye_to_head"] = Matrix3ToJson(eye_to_head);
  if (panel_clocking != 0.0f) json["panel_clocking"] = JsonNumber(panel_clocking);
  return json;
}

}  // namespace corvan
