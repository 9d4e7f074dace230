// The static pose solve against what a user would otherwise write: a plain ceres::Solve of the
// same problem (autodiff, quaternion manifold, dense QR, Levenberg-Marquardt, one thread). Both
// get one two-rotor base (kind 1), both axes of 6 to 32 sensors, noise-free angles from the
// room's own sweep model, and start 2 m in front of the base, unrotated. The Ceres side builds
// its problem inside the timed loop, as a caller solving one sample set would.
//
// After the runs a table gives each median, their ratio and each final pose error, measured
// once outside the timed loops. BM_LineCost and BM_JacobianPass time the project solver's two
// kinds of evaluation on their own, to show where its time goes (a solve makes some 11 line
// costs and one Jacobian pass per Gauss-Newton pass).
#include <benchmark/benchmark.h>

#include <ceres/autodiff_cost_function.h>
#include <ceres/manifold.h>
#include <ceres/problem.h>
#include <ceres/rotation.h>
#include <ceres/solver.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/sensor_model.h"
#include "corvanlib/pose/photonarch_pose_solver.h"
#include "corvanlib/pose/pose_problem.h"
#include "corvanlib/pose/sweep_angle.h"
#include "testing/config/room_records.h"
#include "testing/room/room_pose.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace {

constexpr double kPi = 3.141592653589793;

// `count` sensors on a cap of a 6 cm sphere about the device's +z axis, spread by the golden
// angle, so that every one faces a base ahead and the set has depth. Float-rounded, as a
// sensor block stores them.
std::vector<room::RoomSensor> CapSensors(int count) {
  std::vector<room::RoomSensor> sensors;
  for (int k = 0; k < count; ++k) {
    const double height = 1.0 - 0.3 * (k + 0.5) / count;  // cos of the angle from +z
    const double ring = std::sqrt(1.0 - height * height);
    const double azimuth = k * 2.399963229728653;
    const room::Vec3 normal = {ring * std::cos(azimuth), ring * std::sin(azimuth), height};
    room::RoomSensor sensor;
    sensor.id = static_cast<uint32_t>(k);
    for (int i = 0; i < 3; ++i) {
      sensor.position[i] = static_cast<float>(0.06 * normal[i]);
      sensor.normal[i] = static_cast<float>(normal[i]);
    }
    sensors.push_back(sensor);
  }
  return sensors;
}

// One solve's input, shared by both solvers.
struct Problem {
  std::vector<room::RoomSensor> sensors;
  room::RoomBaseCalibration room_base;
  BaseStationInfo base;
  std::unique_ptr<CSensorModel> model;
  room::RoomPose truth;
  std::vector<OpticalSample> samples;  // sorted by id, then axis
};

const Problem& ProblemOf(int count) {
  static std::map<int, Problem> problems;
  Problem& p = problems[count];
  if (p.model) return p;
  p.sensors = CapSensors(count);
  p.room_base = room::KnownBaseCalibration(0x0BE4C400u, /*model_id=*/0);  // kind 1
  p.base = room_records::RecordOf(p.room_base);
  p.model = std::make_unique<CSensorModel>(room_records::SensorBlockOf(p.sensors),
                                           CSensorModel::kIdentity);
  p.truth = room::PoseFromAxisAngle({0.1, -0.2, 0.05}, {0.3, 0.4, -2.4});
  for (const room::SensorSweep& sweep : room::VisibleSweeps(p.room_base, p.truth, p.sensors)) {
    for (int axis = 0; axis < 2; ++axis) {
      OpticalSample s;
      s.id = static_cast<int32_t>(sweep.sensor);
      s.axis = axis;
      s.time = 1.0;
      s.width = 1e-5;
      s.angle = sweep.angle_rad[axis];
      p.samples.push_back(s);
    }
  }
  return p;
}

struct PoseError {
  double position_mm = 0;
  double angle_mrad = 0;
};

PoseError ErrorOf(const PoseResult& r, const room::RoomPose& truth) {
  const room::RoomPose solved =
      room::FromPoseResultOrder({r.qx, r.qy, r.qz, r.qw, r.tx, r.ty, r.tz});
  return {room::PositionErrorMm(solved, truth), room::AngleErrorMrad(solved, truth)};
}

bool ReadyOrSkip(const Problem& p, int count, benchmark::State& state) {
  if (p.samples.size() == 2u * count) return true;
  state.SkipWithError("not every sensor sees the base");
  return false;
}

// The project's solver, set up as the device console sets it up.
PoseResult ProjectSolve(const Problem& p, CPhotonarchPoseSolver* solver) {
  solver->model = p.model.get();
  solver->base = &p.base;
  solver->sigma = 0.002;
  PoseResult result;
  solver->Solve(p.samples, &result);
  return result;
}

// Both sweep angles of one sensor less the measured ones, through the library's sweep model.
struct SensorAngles {
  std::array<double, 3> sensor;
  std::array<double, 2> measured;
  const double* calibration;  // both axes' 7 values

  template <typename T>
  bool operator()(const T* q, const T* t, T* residuals) const {
    const T s[3] = {T(sensor[0]), T(sensor[1]), T(sensor[2])};
    T p[3];
    ceres::UnitQuaternionRotatePoint(q, s, p);
    for (int i = 0; i < 3; ++i) p[i] += t[i];
    for (int axis = 0; axis < 2; ++axis) {
      T angle;
      if (!SweepAngle(1, axis, p, calibration + axis * BaseStationInfo::kValuesPerAxis, &angle)) {
        return false;
      }
      residuals[axis] = angle - measured[axis];
    }
    return true;
  }
};

PoseResult CeresSolve(const Problem& p) {
  double q[4] = {1, 0, 0, 0};  // w, x, y, z
  double t[3] = {0, 0, -2};
  ceres::Problem problem;
  for (size_t k = 0; k + 1 < p.samples.size(); k += 2) {
    const Vec3d& s = p.model->positions[p.model->idToIndex.at(p.samples[k].id)];
    auto* cost = new ceres::AutoDiffCostFunction<SensorAngles, 2, 4, 3>(
        new SensorAngles{{s[0], s[1], s[2]},
                         {p.samples[k].angle, p.samples[k + 1].angle},
                         p.base.baseCalibration.data()});
    problem.AddResidualBlock(cost, nullptr, q, t);
  }
  problem.SetManifold(q, new ceres::QuaternionManifold);
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  PoseResult r;
  r.qw = q[0];
  r.qx = q[1];
  r.qy = q[2];
  r.qz = q[3];
  r.tx = t[0];
  r.ty = t[1];
  r.tz = t[2];
  return r;
}

void SetErrorCounters(const PoseError& error, benchmark::State& state) {
  state.counters["position_mm"] = error.position_mm;
  state.counters["angle_mrad"] = error.angle_mrad;
}

void BM_ProjectSolve(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Problem& p = ProblemOf(count);
  if (!ReadyOrSkip(p, count, state)) return;
  CPhotonarchPoseSolver solver;
  for (auto _ : state) {
    PoseResult result = ProjectSolve(p, &solver);
    benchmark::DoNotOptimize(result);
  }
  SetErrorCounters(ErrorOf(ProjectSolve(p, &solver), p.truth), state);
  state.counters["passes"] = solver.iterations;
  state.counters["line_costs"] = solver.evaluations;
  if (solver.status != kPoseSolved) state.SkipWithError("the project's solve did not converge");
}

void BM_CeresSolve(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Problem& p = ProblemOf(count);
  if (!ReadyOrSkip(p, count, state)) return;
  for (auto _ : state) {
    PoseResult result = CeresSolve(p);
    benchmark::DoNotOptimize(result);
  }
  SetErrorCounters(ErrorOf(CeresSolve(p), p.truth), state);
}

// The state a solve passes through near its end: the truth, a little off.
PoseProblem::State NearTruth(const Problem& p) {
  const std::array<double, 7> v = room::ToPoseResultOrder(p.truth);  // qx qy qz qw tx ty tz
  PoseProblem::State x;
  x[PoseStateTraits::kQw] = v[3];
  x[PoseStateTraits::kQw + 1] = v[0] + 1e-3;
  x[PoseStateTraits::kQw + 2] = v[1];
  x[PoseStateTraits::kQw + 3] = v[2];
  for (int i = 0; i < 3; ++i) x[PoseStateTraits::kTx + i] = v[4 + i] + (i == 0 ? 1e-3 : 0.0);
  return x;
}

// The solver's residuals for the run's sensor count, and the state to evaluate them at; false
// (the run skipped) when the problem is not whole.
bool EvaluationOf(benchmark::State& state, PoseProblem* problem, PoseProblem::State* x) {
  const int count = static_cast<int>(state.range(0));
  const Problem& p = ProblemOf(count);
  if (!ReadyOrSkip(p, count, state)) return false;
  problem->Build(p.samples, *p.model, &p.base);
  *x = NearTruth(p);
  return true;
}

void BM_LineCost(benchmark::State& state) {
  PoseProblem problem;
  PoseProblem::State x;
  if (!EvaluationOf(state, &problem, &x)) return;
  double cost = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(problem.Cost(x, &cost));
    benchmark::DoNotOptimize(cost);
  }
}

void BM_JacobianPass(benchmark::State& state) {
  PoseProblem problem;
  PoseProblem::State x;
  if (!EvaluationOf(state, &problem, &x)) return;
  std::vector<double> residuals(problem.num_residuals());
  std::vector<double> jacobian(problem.num_residuals() * PoseProblem::kStateSize);
  for (auto _ : state) {
    problem.Evaluate(x, residuals.data(), jacobian.data());
    benchmark::DoNotOptimize(residuals.data());
    benchmark::DoNotOptimize(jacobian.data());
  }
}

// Each pair side by side, and the repetitions interleaved at random (see main), so that a
// change of the machine's load falls on both.
constexpr int kRepetitions = 15;
void Sizes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
}
BENCHMARK(BM_ProjectSolve)->Arg(6)->Apply(Sizes);
BENCHMARK(BM_CeresSolve)->Arg(6)->Apply(Sizes);
BENCHMARK(BM_ProjectSolve)->Arg(12)->Apply(Sizes);
BENCHMARK(BM_CeresSolve)->Arg(12)->Apply(Sizes);
BENCHMARK(BM_ProjectSolve)->Arg(24)->Apply(Sizes);
BENCHMARK(BM_CeresSolve)->Arg(24)->Apply(Sizes);
BENCHMARK(BM_ProjectSolve)->Arg(32)->Apply(Sizes);
BENCHMARK(BM_CeresSolve)->Arg(32)->Apply(Sizes);
BENCHMARK(BM_LineCost)->Arg(6)->Arg(12)->Arg(24)->Arg(32)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_JacobianPass)->Arg(6)->Arg(12)->Arg(24)->Arg(32)->Unit(benchmark::kNanosecond);

// The console's report, then the side-by-side table of medians (CPU time: the machine may be
// shared) once every run is in.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const std::string& name = run.run_name.function_name;
      if (name != "BM_ProjectSolve" && name != "BM_CeresSolve") continue;
      Row& row = rows_[std::stoi(run.run_name.args)];
      Side& side = name == "BM_ProjectSolve" ? row.project : row.ceres;
      side.median_us = run.GetAdjustedCPUTime();
      side.position_mm = run.counters.at("position_mm");
      side.angle_mrad = run.counters.at("angle_mrad");
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nsensors  project us  ceres us  ratio   project error mm/mrad   ceres error mm/mrad\n");
    for (const auto& [count, row] : rows_) {
      if (row.project.median_us <= 0 || row.ceres.median_us <= 0) continue;
      std::printf("%7d  %10.2f  %8.2f  %5.2f   %9.2e / %9.2e   %9.2e / %9.2e\n", count,
                  row.project.median_us, row.ceres.median_us,
                  row.project.median_us / row.ceres.median_us, row.project.position_mm,
                  row.project.angle_mrad, row.ceres.position_mm, row.ceres.angle_mrad);
    }
    // The machine may be shared: its load goes with the figures.
    double load[3];
    if (getloadavg(load, 3) == 3) {
      std::printf("load average at the end: %.2f, %.2f, %.2f\n", load[0], load[1], load[2]);
    }
  }

 private:
  struct Side {
    double median_us = 0;
    double position_mm = 0;
    double angle_mrad = 0;
  };
  struct Row {
    Side project;
    Side ceres;
  };
  std::map<int, Row> rows_;
};

}  // namespace
}  // namespace corvan

int main(int argc, char** argv) {
  // Interleaved repetitions by default; a flag on the command line still decides.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corvan::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
