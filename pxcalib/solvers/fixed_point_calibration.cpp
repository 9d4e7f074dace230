/*
 * Solves a base station's 14 calibration values, starting from zeros, together with one shared
 * rotation offset, from samples whose sweep angle is already known. RunPointCalibration reads
 * points with measured angles from a JSON file, and RunPolynomialCalibration samples laser lines
 * read from a polynomial file. Both feed their samples into a FixedPointProblem through Add, which
 * keeps a sample only when the uncalibrated model predicts it within a window. Each then calls
 * SolveAndWrite once, which checks the sample count, runs Ceres, prints the report and writes the
 * configuration file.
 */
#include "pxcalib/solvers/fixed_point_calibration.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <ceres/autodiff_cost_function.h>

#include "corvanlib/config/pose_json.h"
#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"
#include "corvanlib/records/model_kind.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/polynomial_line.h"
#include "pxcalib/solvers/serial_text.h"
#include "pxcalib/solvers/solve_report.h"

namespace corvan {

namespace {

constexpr double kParameterTolerance = 1.52587890625e-06;  // 0.1 / 65536
// The 14 values plus the rotation offset make 15 unknowns, the count the error message reports and
// the residual count must exceed.
constexpr int kUnknowns = 1 + BaseStationInfo::kValueCount;
// Spacing between samples along a line, in degrees of turn, passed to NextSampleX.
constexpr double kLineStepDegrees = 1.25;
constexpr double kLineSampleWindow = 0.1;  // radians from the uncalibrated model

using FixedPointCostFunction =
    ceres::AutoDiffCostFunction<BaseCalibrationFromFixedPointCost, 1, 1, 14>;

// The samples against the base's 14 values and the rotation offset, all from zero.
class FixedPointProblem {
 public:
  // kind_ is fixed once, from the record's model id, and copied into every sample's cost.
  explicit FixedPointProblem(const BasestationPlaneModel& model)
      : model_(model), kind_(ModelKindFromModelId(model.base.modelId)) {}

  // Adds the sample when the uncalibrated model predicts it within `window` radians.
  void Add(int axis, const Vec3d& point, double angle, double window) {
    // The cost is first evaluated once with zero calibration and zero offset, only to screen the
    // sample.
    BaseCalibrationFromFixedPointCost cost;
    cost.kind = kind_;
    cost.axis = axis;
    cost.point = point;
    cost.angle = angle;
    const double zeros[BaseStationInfo::kValueCount] = {};
    const double no_offset = 0.0;
    double difference;
    // A false return means the uncalibrated model cannot give this point's angles. The negated
    // comparison also drops a NaN difference. Point samples pass an infinite window, so only
    // evaluation failures drop them, while line samples must lie within 0.1 rad.
    if (!cost(&no_offset, zeros, &difference) || !(std::fabs(difference) <= window)) return;
    // Every residual shares the same two member parameter blocks, and no loss function is used.
    // The problem takes ownership of the new cost function.
    problem_.AddResidualBlock(
        new FixedPointCostFunction(new BaseCalibrationFromFixedPointCost(cost)), nullptr, &offset_,
        calibration_.data());
  }

  // Solves, prints, and writes the base's configuration on success.
  bool SolveAndWrite(ceres::MinimizerType minimizer, const std::string& outputDir) {
    // No more samples than unknowns leave the values undetermined, whatever Ceres reports.
    const int residuals = problem_.NumResiduals();
    // With 15 unknowns, 15 residuals are refused and 16 are solved.
    if (residuals <= kUnknowns) {
      std::printf(
          "ERROR:  Too few samples for the basestation calibration (%d residuals, %d "
          "unknowns).\n",
          residuals, kUnknowns);
      return false;
    }
    ceres::Solver::Options options = CalibrationSolverOptions(kParameterTolerance);
    options.minimizer_type = minimizer;
    // Every residual touches both blocks, so the Jacobian has no sparsity for a sparse solver to
    // use.
    options.linear_solver_type = ceres::DENSE_NORMAL_CHOLESKY;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem_, &summary);
    std::printf("\n");
    std::printf("solved, final cost (RMSE) = %.3g\n",
                std::sqrt(2.0 * summary.final_cost / residuals));
    std::printf("%s\n", summary.BriefReport().c_str());
    std::printf("\nOverall rotation offset: %0.6f rad\n", offset_);
    // Convergence alone is not enough: a non-finite offset or value also fails before the values
    // are listed or written.
    bool finite = std::isfinite(offset_);
    for (double v : calibration_) finite = finite && std::isfinite(v);
    if (summary.termination_type != ceres::CONVERGENCE || !finite) {
      std::printf("ERROR:  Basestation calibration did not converge.\n");
      return false;
    }
    std::printf("\nBasestation calibration:\n");
    PrintCalibrationListing(calibration_);

    // The output copies every field of the model's record and replaces only the calibration
    // values, so serial, model id and the other fields carry over.
    BaseStationInfo result = model_.base;
    result.baseCalibration = calibration_;
    const std::string path =
        Path_Join(outputDir, "auto_" + FormatSerialHex(result.serialNumber)) + ".json";
    if (!WriteBaseConfigToFile(path, result)) {
      std::printf("ERROR:  WriteBaseConfigToFile() failed.\n");
      return false;
    }
    std::printf("\nCalibration solve complete.\n");
    return true;
  }

 private:
  // A reference, not a copy: the model given to the constructor must outlive this object.
  const BasestationPlaneModel& model_;
  const int kind_;
  double offset_ = 0.0;
  // Starts at the same zeros that Add screens samples against.
  std::vector<double> calibration_ = std::vector<double>(BaseStationInfo::kValueCount, 0.0);
  ceres::Problem problem_;
};

}  // namespace

// Reads the whole file, parses it and walks the data groups, adding every point with an infinite
// window. It then solves with the trust-region minimizer.
bool RunPointCalibration(const BasestationPlaneModel& model, const std::string& pointFile,
                         const std::string& outputDir) {
  const std::string text = Path_ReadTextFile(pointFile);
  // An empty file is reported the same way as a missing one.
  if (text.empty()) {
    std::printf("ERROR:  Could not read JSON file ( %s ).\n", pointFile.c_str());
    return false;
  }
  Json::Value root;
  std::string errors;
  if (!ParseJsonText(text, &root, &errors)) {
    std::printf("ERROR:  Could not parse JSON file ( %s ):  %s\n", pointFile.c_str(),
                errors.c_str());
    return false;
  }
  FixedPointProblem problem(model);
  int refused_axis = -1;
  // Reads of the wrong shape inside the walk come back through errors. They are reported with the
  // same parse message as a syntax error.
  const bool read = GuardJsonRead(
      [&] {
        ForEachJsonElement(JsonMember(root, "data"), [&](const Json::Value& group,
                                                         Json::ArrayIndex) {
          // Once an axis above 1 has been seen, the remaining groups are skipped and nothing is
          // solved.
          if (refused_axis >= 0) return;
          const int axis = ReadJsonInt(group, "axis", -1);
          // A missing axis reads as -1, so its group is skipped before its "found" line is
          // printed.
          if (axis < 0) return;
          // Only two angles are predicted: any other axis is a mistake in the file.
          if (axis > 1) {
            refused_axis = axis;
            return;
          }
          const Json::Value& points = JsonMember(group, "points");
          // Counts the points as listed, before Add drops any whose angles the model cannot
          // compute.
          std::printf("found %u points for axis %d\n", points.isArray() ? points.size() : 0u, axis);
          ForEachJsonElement(points, [&](const Json::Value& point, Json::ArrayIndex) {
            Vec3d position;
            Vec3dFromJson(&position, JsonMember(point, "pos"));
            // A missing angle reads as 0.0.
            problem.Add(axis, position, ReadJsonDouble(point, "angle", 0.0),
                        std::numeric_limits<double>::infinity());
          });
        });
      },
      &errors);
  if (!read) {
    std::printf("ERROR:  Could not parse JSON file ( %s ):  %s\n", pointFile.c_str(),
                errors.c_str());
    return false;
  }
  if (refused_axis >= 0) {
    std::printf("ERROR:  Point group with axis %d in JSON file ( %s ); the axes are 0 and 1.\n",
                refused_axis, pointFile.c_str());
    return false;
  }
  return problem.SolveAndWrite(ceres::TRUST_REGION, outputDir);
}

// Loads the lines and samples each one from xMin to xMax. It keeps only samples near the
// uncalibrated model and solves with line search.
bool RunPolynomialCalibration(const BasestationPlaneModel& model, const std::string& polynomialFile,
                              const std::string& outputDir) {
  const std::vector<PolynomialLine> lines = ReadPolynomialFile(polynomialFile, -1.0);
  if (lines.empty()) {
    std::printf("ERROR:  Did not load any polynomials.\n");
    return false;
  }
  FixedPointProblem problem(model);
  for (const PolynomialLine& line : lines) {
    // NextSampleX moves on by at least a thousandth of the range: at most 1001 samples.
    for (double x = line.xMin; x <= line.xMax;
         x = PolynomialLine::NextSampleX(line, x, kLineStepDegrees)) {
      // Each sample is the point (x, the line's value at x, planeZ), with the line's angle as the
      // measured angle.
      problem.Add(line.axis, {x, line.Evaluate(x), line.planeZ}, line.angle, kLineSampleWindow);
    }
  }
  return problem.SolveAndWrite(ceres::LINE_SEARCH, outputDir);
}

}  // namespace corvan
