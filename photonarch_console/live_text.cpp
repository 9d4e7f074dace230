/*
 * Builds the console's multi-part live texts as strings for the caller to print: tick columns, bit
 * patterns, controller axis lines, the sensor and channel tables, pose summary lines and the
 * base-station line. Each function appends pieces with AppendFormat and returns the text. Only
 * ChannelTable changes its input, resetting each channel's activity once it has been shown.
 */
#include "photonarch_console/live_text.h"

#include <algorithm>
#include <cmath>

#include "photonarch_console/base_station_texts.h"
#include "photonarch_console/text_format.h"

namespace corvan {
namespace {

// Each id 0 to 31 gets a row in the sensor table and one column of a channel's sensor mask.
constexpr int kSensorIds = 32;
// Channels with this many hits since their last line are shown without a bar.
constexpr int32_t kBarlessHits = 8000;
// Each '#' of a channel's bar stands for up to this many hits, rounded up.
constexpr int32_t kHitsPerBarMark = 50;

// A column of the sensor table: at most 15 characters.
template <typename... Args>
std::string Column(const char* format, Args... args) {
  // snprintf truncates longer text to 15 characters plus the terminator.
  char text[16];
  std::snprintf(text, sizeof(text), format, args...);
  return text;
}

}  // namespace

// fmod keeps the sign of ticks, so a negative count gives a negative column, and the cast
// truncates toward zero.
int TickColumn(double ticks, double modulo) { return static_cast<int>(std::fmod(ticks, modulo)); }

std::string SamplePattern(uint32_t bits, uint32_t mask) {
  std::string pattern(32, '_');
  // Bit 31 lands at index 0: with mask 0x80000001 and bits 0x1 the pattern is '0', then 30
  // underscores, then '1'.
  for (int bit = 31; bit >= 0; --bit) {
    const uint32_t value = 1u << bit;
    if ((mask & value) != 0) pattern[31 - bit] = (bits & value) != 0 ? '1' : '0';
  }
  return pattern;
}

std::string AxisLine(int32_t axis_id, const float* values, int count) {
  std::string line;
  int line_number = 0;
  // Ids 205 and 206 print whole numbers and break after every 8th value only when there are more
  // than 8 values; continuation rows are numbered 1, 2 and so on.
  if (axis_id == 205 || axis_id == 206) {
    AppendFormat(&line, "axis=%d 0 ", axis_id);
    for (int i = 0; i < count; ++i) {
      AppendFormat(&line, "%7.0f ", values[i]);
      if (count > 8 && i != 0 && i % 8 == 7) {
        AppendFormat(&line, "\naxis=%d %d ", axis_id, ++line_number);
      }
    }
  } else if (axis_id < 200) {
    // Ids below 200 stay on one line, each value in %g, left-aligned in 9 columns with a leading
    // space for non-negative values.
    AppendFormat(&line, "axis=%3d ", axis_id);
    for (int i = 0; i < count; ++i) AppendFormat(&line, "%- 9.2g ", values[i]);
  } else {
    AppendFormat(&line, "axis=%d 0 ", axis_id);
    for (int i = 0; i < count; ++i) {
      AppendFormat(&line, "%8.1f ", values[i]);
      // Here the last value never opens a new row, so 16 values give exactly rows 0 and 1.
      if (i != 0 && i % 8 == 7 && i != count - 1) {
        AppendFormat(&line, "\naxis=%d %d ", axis_id, ++line_number);
      }
    }
  }
  line += "\n";
  return line;
}

std::string SensorTable(const SensorCounters& counts, const CSensorModel* model) {
  std::string table = "SensorID\tHitCount\tMaxWidthTicks\tSensorIndex\tDemodCount\tExample\n";
  for (int id = 0; id < kSensorIds; ++id) {
    const int32_t* index = nullptr;  // in the model, when it knows the id
    if (model != nullptr) {
      const auto known = model->idToIndex.find(id);
      if (known != model->idToIndex.end()) index = &known->second;
    }
    const bool is_known = index != nullptr;
    const uint32_t hits = counts.sensorHitCount[id];
    const double widest = counts.sensorMaxWidth[id];
    const uint32_t demods = counts.sensorDemodCount[id];
    // Unknown ids with no hits leave the column blank, so an unused sensor's row shows little more
    // than its id.
    const std::string hit_text = is_known || hits > 0 ? Column("%d", static_cast<int>(hits)) : "";
    const std::string width_text =
        is_known || widest > 0 ? Column("%0.0f", widest * kConsoleTicksPerSecond) : "";
    const std::string index_text = is_known ? Column("%d", *index) : "";
    const std::string demod_text =
        is_known || demods > 0 ? Column("%d", static_cast<int>(demods)) : "";
    const std::string example = counts.sensorLastMask[id] != 0
                                    ? SamplePattern(counts.sensorLastBits[id], counts.sensorLastMask[id])
                                    : "";
    AppendFormat(&table, "%d\t\t%s\t\t%s\t\t%s\t\t%s\t\t%s\n", id, hit_text.c_str(),
                 width_text.c_str(), index_text.c_str(), demod_text.c_str(), example.c_str());
  }
  // The counters' last entry collects hits of invalid ids, and its line appears only when it is
  // nonzero.
  const uint32_t invalid = counts.sensorHitCount[SensorCounters::kEntries - 1];
  if (invalid > 0) AppendFormat(&table, "[invalid]\t%d\n", static_cast<int>(invalid));
  table += "\n";
  return table;
}

char SyncCharacter(uint32_t sync_mask) {
  switch (sync_mask) {
    case 0: return '|';
    case 1: return '-';
    case 2: return '+';
    case 3: return '\0';
    default: return '*';
  }
}

std::string ChannelTable(std::map<int32_t, ChannelActivity>* channels) {
  std::string table;
  if (!channels->empty()) table += "\n";
  for (auto& [channel, activity] : *channels) {
    // Channels print one-based, with an extra space after single digits: channel 0 starts "S-1  ".
    const long long number = static_cast<long long>(channel) + 1;
    AppendFormat(&table, "S-%lld%s ", number, number < 10 ? " " : "");
    table += SyncCharacter(activity.syncMask);  // NUL included
    AppendFormat(&table, " %2d %4d ", activity.syncCount, activity.hitCount);
    for (int sensor = 0; sensor < kSensorIds; ++sensor) {
      table += (activity.sensorMask >> sensor) & 1u ? '.' : ' ';
    }
    table += ' ';
    // A channel with 120 hits gets (120 + 49) / 50 = 3 marks; 8000 or more hits get no bar.
    if (activity.hitCount > 0 && activity.hitCount < kBarlessHits) {
      table.append((activity.hitCount + kHitsPerBarMark - 1) / kHitsPerBarMark, '#');
    }
    table += '\n';
    // Resetting here makes each table show only the activity since the previous table.
    activity = ChannelActivity();
  }
  return table;
}

bool IsStrongPose(const PoseSummaryEntry& entry) {
  return entry.status == kPoseSolved && entry.error < kStrongPoseError;
}

std::string PoseSummaryLine(uint32_t serial, const std::vector<PoseSummaryEntry>& entries) {
  // Starting at 1.0 means a solved pose with error 1 or more never becomes the best, and the line
  // then omits the distance and angles.
  double best = 1.0;
  const PoseResult* best_pose = nullptr;
  int strong = 0;
  int weak = 0;
  int failed = 0;
  for (const PoseSummaryEntry& entry : entries) {
    if (entry.status == kPoseSolved) {
      if (entry.error < best) {
        best = entry.error;
        best_pose = &entry.pose;
      }
      ++(IsStrongPose(entry) ? strong : weak);
    } else if (entry.status != kPoseTooFewSamples) {
      ++failed;
    }
  }
  std::string line;
  AppendFormat(&line, "    %0X %d/%d/%d (strong/weak/failed poses) ", serial, strong, weak, failed);
  if (best_pose != nullptr) {
    const double x = best_pose->qx, y = best_pose->qy, z = best_pose->qz, w = best_pose->qw;
    const double px = best_pose->tx, py = best_pose->ty, pz = best_pose->tz;
    // The three rotation angles come from the quaternion components, in radians; a2 comes from
    // asin and so stays within ±π/2.
    const double a1 = std::atan2(2 * z * y + 2 * x * w, w * w + z * z - x * x - y * y);
    // Rounding may take the sine a hair past ±1 at a quarter turn.
    const double a2 = std::asin(std::clamp(-2 * (z * x - y * w), -1.0, 1.0));
    const double a3 = std::atan2(2 * x * y + 2 * z * w, w * w + x * x - y * y - z * z);
    AppendFormat(&line,
                 "dist=%0.3lfm pos=%0.3lf,%0.3lf,%0.3lf angle=%0.3lf,%0.3lf,%0.3lf error=%.05e",
                 std::sqrt(px * px + py * py + pz * pz), px, py, pz, a1, a2, a3, best);
  }
  line += "\n";
  return line;
}

std::string BaseStationLine(const BaseStationInfo& info, const BaseDynamicState& dynamic) {
  std::string line;
  // The narrow fields are widened with braces so printf receives the unsigned and int arguments
  // its format expects.
  AppendFormat(&line, "saw base %08X model %u firmware %u resets %u mode %s faults %s bdx %d nonce %d [",
               info.serialNumber, unsigned{info.modelId}, unsigned{dynamic.firmware},
               unsigned{dynamic.resets}, BaseModeText(dynamic.mode, dynamic.channel).c_str(),
               BaseFaultsText(static_cast<int>(dynamic.faults)).c_str(), int{info.bdxVersion},
               int{dynamic.nonce});
  for (double value : info.baseCalibration) AppendFormat(&line, " %g", value);
  AppendFormat(&line, " ] gravity ( %g, %g, %g ) \n", dynamic.gravity[0], dynamic.gravity[1],
               dynamic.gravity[2]);
  return line;
}

}  // namespace corvan
