// The least-squares solution of a parcel network: the measured distances and directions of its lines are the
// observations, the points that are not held the unknowns, solved by weighted Gauss-Newton iterations.

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/parcels/internal/parcel_network.h"

namespace zandrel {
namespace {

// Iterate fails when it reaches this count without a step small enough, so a network that swings
// back and forth can't loop forever.
constexpr int kMaxIterations = 25;
// The standard errors that weigh the observations: a distance to a centimetre and 10 parts per million, a direction to
// 30 seconds of arc. A held direction weighs a million times more.
constexpr double kDistanceError = 0.01;
constexpr double kDistanceErrorPerMetre = 1e-5;
// 30 / 3600 is 0.00833 degrees, or about 0.000145 radians, the unit of the direction residuals.
constexpr double kDirectionError = 30.0 / 3600 * M_PI / 180;
constexpr double kHeldWeight = 1e6;
// A residual larger than this many standard errors marks its measure as wrong. Only the largest such residual is
// flagged: one wrong measure spreads smaller residuals over its neighbours.
constexpr double kFlagLimit = 3;

// Places among the unknowns start at 0, so -1 can't be mistaken for one.
constexpr int kNoUnknown = -1;

// Brings a difference of directions into -pi to pi. A measured 359 degrees against a computed 1
// degree differs by 358, which becomes -2; without this the step would try to turn the line almost
// full circle.
double WrapAngle(double radians) {
  while (radians > M_PI) radians -= 2 * M_PI;
  while (radians < -M_PI) radians += 2 * M_PI;
  return radians;
}

// A distance of 100 m gets 0.01 + 0.001 = 0.011 m. Linearize and FlagWorstMeasure both use it, so
// weights and flags rest on the same errors.
double DistanceError(double distance) { return kDistanceError + kDistanceErrorPerMetre * distance; }

double ToDegrees(double radians) { return radians * 180 / M_PI; }

// For each station the place of its x among the unknowns (y follows), or kNoUnknown for a held one or one that no
// observation reaches.
struct Unknowns {
  std::vector<int> at;
  // Counts coordinates, not stations, so it is twice the number of stations that may move.
  int count = 0;
  bool held = false;  // Whether some station holds the network in place.
};

// Decides which stations move. For a consistency check with three observed stations, the first is
// held and the places are {-1, 0, 2} with a count of 4.
Unknowns ChooseUnknowns(const ParcelNetwork& network, AdjustmentType type) {
  std::vector<bool> observed(network.stations.size());
  for (const ParcelNetwork::Observation& observation : network.observations) {
    observed[observation.from] = observed[observation.to] = true;
  }
  Unknowns unknowns{.at = std::vector<int>(network.stations.size(), kNoUnknown)};
  for (size_t i = 0; i < network.stations.size(); ++i) {
    // A station without observations would give columns of zeros and leave the normal matrix
    // singular, so it gets no place. It can't hold the network either, even if it is fixed.
    if (!observed[i]) continue;
    // In a consistency check held is still false at the first observed station, which makes that
    // one fixed and all later ones unknown; the stations' own fixed flags are ignored.
    const bool fixed = type == AdjustmentType::kConsistencyCheck ? !unknowns.held : network.stations[i].fixed;
    unknowns.held = unknowns.held || fixed;
    if (!fixed) {
      unknowns.at[i] = unknowns.count;
      unknowns.count += 2;
    }
  }
  return unknowns;
}

// The number of observations stands for "none": no index in the loops equals it, so the
// comparisons with held_direction need no special case.
size_t HeldDirection(const ParcelNetwork& network, AdjustmentType type) {
  if (type != AdjustmentType::kConsistencyCheck) return network.observations.size();
  const auto first = std::ranges::find_if(network.observations, [](const auto& o) { return o.direction.has_value(); });
  return std::distance(network.observations.begin(), first);
}

// Must agree with the rows that Linearize fills, since its matrices are sized by this count.
int MeasureCount(const ParcelNetwork& network) {
  int count = 0;
  for (const ParcelNetwork::Observation& observation : network.observations) {
    count += observation.distance.has_value() + observation.direction.has_value();
  }
  return count;
}

// The observation equations at the solution's present places.
struct Linearized {
  Eigen::MatrixXd jacobian;
  Eigen::VectorXd residuals;
  Eigen::VectorXd weights;
};

// Fills one row for each measure: its derivatives by the unknown coordinates, measured less
// computed, and its weight. Everything is taken at solution.at, so it must be built anew after
// each step.
HRESULT Linearize(const ParcelNetwork& network, const AdjustmentSolution& solution, const Unknowns& unknowns,
                  Linearized& linear) {
  const int rows = solution.observations;
  // At least one column, even when every station is held; the residuals are still needed then for
  // the RMS.
  linear = {Eigen::MatrixXd::Zero(rows, std::max(unknowns.count, 1)), Eigen::VectorXd(rows), Eigen::VectorXd(rows)};
  int row = 0;
  for (size_t k = 0; k < network.observations.size(); ++k) {
    const ParcelNetwork::Observation& observation = network.observations[k];
    const Point from = solution.at[observation.from], to = solution.at[observation.to];
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    // The derivatives below divide by the length, and a line of length 0 has no direction.
    if (length == 0) return Fail(GDB_E_INVALID_REQUEST_VALUE, "Two points of the line {} coincide.", observation.line);
    // Both measures depend only on the difference of the two ends, so the derivatives at the start
    // are those at the end with the sign turned. A held end has no columns and is left out.
    auto derivatives = [&](double ddx, double ddy) {
      if (const int to_at = unknowns.at[observation.to]; to_at != kNoUnknown) {
        linear.jacobian(row, to_at) = ddx;
        linear.jacobian(row, to_at + 1) = ddy;
      }
      if (const int from_at = unknowns.at[observation.from]; from_at != kNoUnknown) {
        linear.jacobian(row, from_at) = -ddx;
        linear.jacobian(row, from_at + 1) = -ddy;
      }
    };
    if (observation.distance) {
      derivatives(dx / length, dy / length);
      linear.residuals[row] = *observation.distance - length;
      // The weight comes from the measured distance, not the present one, so it stays the same
      // through all iterations.
      const double error = DistanceError(*observation.distance);
      linear.weights[row] = 1 / (error * error);
      ++row;
    }
    if (observation.direction) {
      derivatives(dy / (length * length), -dx / (length * length));
      // With dx first, atan2 counts clockwise from north: dx = 10, dy = 0 gives 90 degrees, due
      // east. The derivatives above belong to this order of arguments.
      linear.residuals[row] = WrapAngle(*observation.direction - std::atan2(dx, dy));
      linear.weights[row] = (k == solution.held_direction ? kHeldWeight : 1) / (kDirectionError * kDirectionError);
      ++row;
    }
  }
  return S_OK;
}

// Solves the normal equations (J'WJ) step = J'Wr for the change of all unknown coordinates at
// once.
HRESULT SolveStep(const Linearized& linear, int unknowns, Eigen::VectorXd& step) {
  const Eigen::MatrixXd normal = linear.jacobian.transpose() * linear.weights.asDiagonal() * linear.jacobian;
  const Eigen::VectorXd right = linear.jacobian.transpose() * linear.weights.asDiagonal() * linear.residuals;
  const Eigen::FullPivLU<Eigen::MatrixXd> solver(normal);
  // A station reached by a single distance has two unknown coordinates but one equation, so the
  // rank falls short and no single solution exists.
  if (solver.rank() < unknowns) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The lines do not measure every point: the adjustment has no solution.");
  }
  step = solver.solve(right);
  return S_OK;
}

// Moves the unknown stations until a step moves none by more than the tolerance. The weighted RMS residual is that of
// the last iteration's start.
HRESULT Iterate(const ParcelNetwork& network, const Unknowns& unknowns, double convergence_tolerance,
                ITrackCancel* cancel, AdjustmentSolution& solution) {
  // The counter is a reference into the solution, so the count reaches the caller whichever return
  // is taken.
  for (int& iterations = solution.iterations;; ++iterations) {
    if (IsCancelled(cancel)) return Fail(E_ABORT, "The adjustment was cancelled.");
    if (iterations == kMaxIterations) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The adjustment did not converge in {} iterations.", kMaxIterations);
    }
    Linearized linear;
    RETURN_IF_FAILED(Linearize(network, solution, unknowns, linear));
    const double squares = linear.residuals.cwiseProduct(linear.weights).dot(linear.residuals);
    // Divides by the measures in excess of the unknowns: 10 measures and 4 unknowns give 6. The
    // lower bound of 1 avoids a division by 0 when there are no measures to spare.
    solution.rms_residual = std::sqrt(squares / std::max(solution.observations - unknowns.count, 1));
    // With every observed station held there is nothing to move; the RMS has been set and the
    // iterations stay at 0.
    if (unknowns.count == 0) return S_OK;
    Eigen::VectorXd step;
    RETURN_IF_FAILED(SolveStep(linear, unknowns.count, step));
    for (size_t i = 0; i < solution.at.size(); ++i) {
      if (unknowns.at[i] == kNoUnknown) continue;
      solution.at[i].x += step[unknowns.at[i]];
      solution.at[i].y += step[unknowns.at[i] + 1];
    }
    // Tested after the step has been added, so the last small step is part of the result. The test
    // is on single coordinates, not on the distance that a station moved.
    if (step.cwiseAbs().maxCoeff() <= convergence_tolerance) {
      // The return skips the loop's own increment, so the finished iteration is counted here.
      ++iterations;
      return S_OK;
    }
  }
}

// Measures from the starting place, so it gives the sum of all steps, not the last one.
double MaxShift(const ParcelNetwork& network, const AdjustmentSolution& solution) {
  double max_shift = 0;
  for (size_t i = 0; i < network.stations.size(); ++i) {
    if (!solution.unknown[i]) continue;
    const Point start = network.stations[i].at;
    max_shift = std::max(max_shift, std::hypot(solution.at[i].x - start.x, solution.at[i].y - start.y));
  }
  return max_shift;
}

std::optional<FlaggedMeasure> FlagWorstMeasure(const ParcelNetwork& network, const AdjustmentSolution& solution) {
  FlaggedMeasure worst;
  for (size_t k = 0; k < network.observations.size(); ++k) {
    const ParcelNetwork::Observation& observation = network.observations[k];
    const MeasureResiduals residuals = ResidualsOf(observation, solution);
    if (residuals.distance) {
      // Dividing by the standard error makes distances and directions comparable. A residual of
      // 0.044 m on a 100 m line is 4 standard errors, above the limit of 3.
      const double errors = std::abs(*residuals.distance) / DistanceError(*observation.distance);
      if (errors > worst.errors) worst = {k, "distance", *residuals.distance, errors};
    }
    if (residuals.direction) {
      const double errors = std::abs(*residuals.direction) / kDirectionError;
      // The held direction is left out: its weight pulls the network onto it, so its residual says
      // nothing about its quality.
      if (k != solution.held_direction && errors > worst.errors) {
        worst = {k, "direction", ToDegrees(*residuals.direction), errors};
      }
    }
  }
  if (worst.errors > kFlagLimit) return worst;
  return std::nullopt;
}

}  // namespace

// Computes from the final places, while the residuals in Linearize are those before the last step.
// The flagging and the table of residuals both use this, so they agree.
MeasureResiduals ResidualsOf(const ParcelNetwork::Observation& observation, const AdjustmentSolution& solution) {
  const Point from = solution.at[observation.from], to = solution.at[observation.to];
  MeasureResiduals residuals;
  if (observation.distance) residuals.distance = *observation.distance - std::hypot(to.x - from.x, to.y - from.y);
  if (observation.direction) {
    residuals.direction = WrapAngle(*observation.direction - std::atan2(to.x - from.x, to.y - from.y));
  }
  return residuals;
}

HRESULT SolveParcelNetwork(const ParcelNetwork& network, AdjustmentType type, double convergence_tolerance,
                           ITrackCancel* cancel, AdjustmentSolution& solution) {
  const Unknowns unknowns = ChooseUnknowns(network, type);
  // Without a held station the whole network could slide freely, as distances and directions fix
  // only differences of places.
  if (!unknowns.held) return Fail(GDB_E_INVALID_REQUEST_VALUE, "No fixed point holds the adjustment in place.");
  // Replaces whatever the caller's solution held, so the lists filled below start empty.
  solution = {.held_direction = HeldDirection(network, type),
              .observations = MeasureCount(network),
              .unknowns = unknowns.count};
  // The fabric's present places are the first guess. Both lists follow the order of the stations,
  // so one index serves the network, the unknowns and the solution.
  for (size_t i = 0; i < network.stations.size(); ++i) {
    solution.at.push_back(network.stations[i].at);
    solution.unknown.push_back(unknowns.at[i] != kNoUnknown);
  }
  RETURN_IF_FAILED(Iterate(network, unknowns, convergence_tolerance, cancel, solution));
  solution.max_shift = MaxShift(network, solution);
  solution.flagged = FlagWorstMeasure(network, solution);
  return S_OK;
}

}  // namespace zandrel
