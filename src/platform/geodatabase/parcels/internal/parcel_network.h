#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geometry/envelope.h"

namespace zandrel {

// What a least-squares adjustment works on: the fabric's points, and the lines that measure them.
struct ParcelNetwork {
  struct Station {
    std::string global_id;
    Point at;
    bool fixed = false;
  };
  struct Observation {
    size_t from = 0, to = 0;  // Places in the stations.
    std::optional<double> distance;
    std::optional<double> direction;  // Radians clockwise from north.
    std::string line;                 // The line's GlobalID.
  };
  std::vector<Station> stations;
  std::vector<Observation> observations;
};

// The measure whose residual is the largest in standard errors, when it is large enough to be called wrong.
struct FlaggedMeasure {
  size_t observation = 0;
  std::string_view measure;  // "distance" or "direction".
  double residual = 0;       // Metres, or degrees.
  double errors = 0;         // The residual in standard errors.
};

// An adjusted network: the stations where the adjustment puts them, with the figures of the solution.
struct AdjustmentSolution {
  std::vector<Point> at;      // Each station's adjusted place, in the order of the network's stations.
  std::vector<bool> unknown;  // Whether the adjustment moved the station, or held it.
  size_t held_direction = 0;  // The observation whose direction holds a consistency check; none: past the end.
  int observations = 0;       // Measures, a line with both a distance and a direction counting twice.
  int unknowns = 0;           // Coordinates solved for.
  int iterations = 0;
  double max_shift = 0;     // The largest distance that a station moved.
  double rms_residual = 0;  // Weighted, of the last iteration's start.
  std::optional<FlaggedMeasure> flagged;
};

// A measure's residual after the adjustment: what was measured less what the adjusted points give.
struct MeasureResiduals {
  std::optional<double> distance;   // Metres.
  std::optional<double> direction;  // Radians.
};

// Solves the network by weighted Gauss-Newton iterations until no coordinate moves by more than the convergence
// tolerance. A consistency check holds the first observed station and the first direction; the weighted adjustment
// holds the fixed stations. GDB_E_INVALID_REQUEST_VALUE when nothing holds the network, when it has no solution or
// does not converge; E_ABORT when cancelled before an iteration.
HRESULT SolveParcelNetwork(const ParcelNetwork& network, AdjustmentType type, double convergence_tolerance,
                           ITrackCancel* cancel, AdjustmentSolution& solution);

// The residuals of an observation at the solution's places.
MeasureResiduals ResidualsOf(const ParcelNetwork::Observation& observation, const AdjustmentSolution& solution);

}  // namespace zandrel
