// The least-squares adjustment of a parcel fabric: the network of its points and measured lines is read, solved
// (least_squares_solver.cpp), and the solution written into the fabric's tables of results, from which an apply moves
// the points.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/parcels/internal/fabric_fields.h"
#include "platform/geodatabase/parcels/internal/fabric_rows.h"
#include "platform/geodatabase/parcels/internal/parcel_network.h"
#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"

namespace zandrel {
namespace {

using namespace fabric_fields;
using namespace fabric_rows;

// The lines that measure: those that no record retired, historic ones too.
const std::string kNotRetired = fmt::format("{} IS NULL", kRetiredByRecord);

// The solver works in radians and the tables of results hold degrees, so the conversion happens
// only where a row is written.
double ToDegrees(double radians) { return radians * 180 / M_PI; }

// A missing field, a null and a value that is not a number all give nullopt, so callers need no
// check of their own. Whole numbers are widened to double, which lets a flag such as kIsFixed be
// read the same way as a measure.
std::optional<double> NumberAt(const Row& row, const Table& table, std::string_view field) {
  const int index = table.FindField(field);
  if (index < 0) return std::nullopt;
  if (const double* number = std::get_if<double>(&row[index])) return *number;
  if (const int64_t* number = std::get_if<int64_t>(&row[index])) return static_cast<double>(*number);
  return std::nullopt;
}

// A value that is not text gives an empty string, not an error.
std::string GlobalIdAt(const Row& row, const Table& table) {
  const std::string* text = std::get_if<std::string>(&row.at(table.GlobalIdIndex()));
  return text ? *text : "";
}

// Leaves -1 in index when it fails, with a message that names the table and the field.
HRESULT RequireField(const Table& table, std::string_view name, int& index) {
  index = table.FindField(name);
  return index >= 0 ? S_OK : Fail(GDB_E_FIELD_NOT_FOUND, "The table '{}' has no field '{}'.", table.Name(), name);
}

HRESULT RequireShape(const Table& table, int& index) {
  index = table.ShapeIndex();
  return index >= 0 ? S_OK : Fail(GDB_E_FIELD_NOT_FOUND, "The table '{}' has no shape field.", table.Name());
}

// Where a point's shift goes in the table of shifts.
struct ShiftColumns {
  int point_id = -1, shift_x = -1, shift_y = -1, shift = -1, shape = -1;
};

// Finds every column before a row is written, so that WriteShifts can index rows directly and a
// table without one of the fields fails at the start.
HRESULT FindShiftColumns(const Table& table, ShiftColumns& columns) {
  RETURN_IF_FAILED(RequireField(table, kPointId, columns.point_id));
  RETURN_IF_FAILED(RequireField(table, kShiftX, columns.shift_x));
  RETURN_IF_FAILED(RequireField(table, kShiftY, columns.shift_y));
  RETURN_IF_FAILED(RequireField(table, kShift, columns.shift));
  return RequireShape(table, columns.shape);
}

// Where a line's residuals go in the table of residuals. A fabric made before lines were flagged has no field for the
// flag: flagged is then -1.
struct ResidualColumns {
  int line_id = -1, distance = -1, direction = -1, flagged = -1;
};

HRESULT FindResidualColumns(const Table& table, ResidualColumns& columns) {
  RETURN_IF_FAILED(RequireField(table, kLineId, columns.line_id));
  RETURN_IF_FAILED(RequireField(table, kDistanceResidual, columns.distance));
  RETURN_IF_FAILED(RequireField(table, kDirectionResidual, columns.direction));
  // This lookup may fail without an error; WriteResiduals tests for -1 before it writes the flag.
  columns.flagged = table.FindField(kFlagged);
  return S_OK;
}

// The network still has the places from before the adjustment, because the solver moves only its
// own copy in solution.at. The difference of the two is the shift.
HRESULT WriteShifts(Table& table, const ShiftColumns& columns, const ParcelNetwork& network,
                    const AdjustmentSolution& solution, const SpatialReference& reference) {
  for (size_t i = 0; i < network.stations.size(); ++i) {
    // Held stations, and those that no observation reaches, get no row, so an apply does not touch
    // them.
    if (!solution.unknown[i]) continue;
    const double shift_x = solution.at[i].x - network.stations[i].at.x;
    const double shift_y = solution.at[i].y - network.stations[i].at.y;
    Row row = table.NewRow();
    row[columns.point_id] = network.stations[i].global_id;
    row[columns.shift_x] = shift_x;
    row[columns.shift_y] = shift_y;
    // A station that goes from (100, 200) to (100.03, 200.04) has the shifts 0.03 and 0.04 and the
    // length 0.05. ApplyLeastSquaresAdjustment compares this length with its movement tolerance.
    row[columns.shift] = std::hypot(shift_x, shift_y);
    // The shape is the adjusted place, not the old one; MoveAdjustedPoint takes the point's new
    // place from here and does not add up the shifts.
    row[columns.shape] = Geometry::FromPoint(solution.at[i], reference);
    RETURN_IF_FAILED(table.InsertRow(row));
  }
  return S_OK;
}

// Directions in degrees; the flag on the one measure that the solution calls wrong.
HRESULT WriteResiduals(Table& table, const ResidualColumns& columns, const ParcelNetwork& network,
                       const AdjustmentSolution& solution) {
  // One row for each observation, in the network's order, so k is the same index that the solver
  // stored in flagged->observation.
  for (size_t k = 0; k < network.observations.size(); ++k) {
    const MeasureResiduals residuals = ResidualsOf(network.observations[k], solution);
    Row row = table.NewRow();
    row[columns.line_id] = network.observations[k].line;
    // A measure that the line lacks leaves its field as NewRow made it, which keeps "not measured"
    // apart from a residual of 0.
    if (residuals.distance) row[columns.distance] = *residuals.distance;
    if (residuals.direction) row[columns.direction] = ToDegrees(*residuals.direction);
    // Writes 1 or 0. The flag belongs to the line as a whole: when a line has both a distance and
    // a direction, only the summary tells which of them was flagged.
    if (columns.flagged >= 0) row[columns.flagged] = int64_t{solution.flagged && solution.flagged->observation == k};
    RETURN_IF_FAILED(table.InsertRow(row));
  }
  return S_OK;
}

// Must get the same network that was solved, because the flagged measure is known only by its
// place in the observations.
std::string AdjustmentSummary(const ParcelNetwork& network, const AdjustmentSolution& solution, AdjustmentType type) {
  std::string summary = fmt::format(
      "{}: {} observations, {} unknowns, {} iterations; largest shift {:.4f}, weighted RMS residual {:.4f}.",
      type == AdjustmentType::kConsistencyCheck ? "Consistency check" : "Least-squares adjustment",
      solution.observations, solution.unknowns, solution.iterations, solution.max_shift, solution.rms_residual);
  if (const std::optional<FlaggedMeasure>& flagged = solution.flagged) {
    summary += fmt::format(" The {} of the line {} is flagged: its residual {:.4f} is {:.1f} standard errors.",
                           flagged->measure, network.observations[flagged->observation].line, flagged->residual,
                           flagged->errors);
  }
  return summary;
}

}  // namespace

// Builds the network in two passes. All the stations come first, because each line is then tied to
// two of them by the places of its ends, and observations store indices into the finished list.
HRESULT ParcelFabric::ReadObservations(ParcelNetwork& network) {
  RETURN_IF_FAILED(ForEachRow(*points_, {}, [&](const Row& row) {
    const std::vector<Point> at = ShapeOf(row, *points_).Vertices();
    // A point without a shape is left out, so a station's index is not the number of its row.
    if (at.empty()) return S_OK;
    // A point whose kIsFixed is null, or a table without that field, counts as not fixed.
    network.stations.push_back(
        {GlobalIdAt(row, *points_), at.front(), NumberAt(row, *points_, kIsFixed).value_or(0) != 0});
    return S_OK;
  }));
  // Finds a station by place, not by identity: the first one within the fabric's tolerance wins.
  // It scans all the stations for each line end, so the cost grows with lines times points.
  auto station_at = [&](Point point) -> std::optional<size_t> {
    for (size_t i = 0; i < network.stations.size(); ++i) {
      if (Coincide(network.stations[i].at, point, definition_.xy_tolerance)) return i;
    }
    return std::nullopt;
  };
  // A copy of the list, so that adding the connections does not change the fabric's own lines_.
  std::vector<TablePtr> tables = lines_;
  tables.push_back(connections_);
  for (const TablePtr& table : tables) {
    RETURN_IF_FAILED(ForEachRow(*table, {.where = kNotRetired}, [&](const Row& row) {
      Point first, last;
      // A line whose ends can't be had is passed over; returning S_OK goes on to the next row,
      // where a failure would end the whole read.
      if (FAILED(ShapeOf(row, *table).EndPoints(first, last))) return S_OK;
      const std::optional<size_t> from = station_at(first), to = station_at(last);
      // A line takes part only when it joins two different stations. One that starts and ends at
      // the same station would have length 0 in the network, which Linearize refuses.
      if (!from || !to || *from == *to) return S_OK;
      ParcelNetwork::Observation observation{*from, *to, NumberAt(row, *table, kDistance), std::nullopt,
                                             GlobalIdAt(row, *table)};
      if (const std::optional<double> degrees = NumberAt(row, *table, kDirection)) {
        // The field holds degrees and the network radians: 90 becomes about 1.5708, due east.
        observation.direction = *degrees * M_PI / 180;
      }
      // A line with neither measure would add no equation, yet would make its ends count as
      // observed in ChooseUnknowns, so it is dropped here.
      if (observation.distance || observation.direction) network.observations.push_back(std::move(observation));
      return S_OK;
    }));
  }
  return S_OK;
}

// Gathers the GlobalIDs of the chosen parcels' lines and drops the observations of all others.
// GlobalIDs are compared because the observations come from several tables, while an ID from
// LinesOf is looked up in the table of the parcel's own type.
HRESULT ParcelFabric::KeepObservationsOf(const ParcelFeatures& parcels, ParcelNetwork& network) {
  std::vector<Parcel> chosen;
  RETURN_IF_FAILED(FindParcels(parcels, chosen));
  std::vector<std::string> lines;
  for (const Parcel& parcel : chosen) {
    std::vector<int64_t> ids;
    RETURN_IF_FAILED(LinesOf(parcel, ids));
    for (int64_t id : ids) {
      Row row;
      RETURN_IF_FAILED(lines_[parcel.type]->GetRow(id, row));
      lines.push_back(GlobalIdAt(row, *lines_[parcel.type]));
    }
  }
  // Only observations go; the stations stay, so the indices in the remaining observations still
  // hold. Connections are not gathered above, so theirs go too. Stations left without an
  // observation become neither unknown nor held.
  std::erase_if(network.observations, [&](const ParcelNetwork::Observation& observation) {
    return std::ranges::find(lines, observation.line) == lines.end();
  });
  return S_OK;
}

// Empties both tables of results. WriteAdjustment calls it before it writes new results, and an
// apply calls it once the shifts are used.
HRESULT ParcelFabric::ClearAdjustment() {
  RETURN_IF_FAILED(workspace_->ExecuteSql("DELETE FROM " + QuoteIdentifier(adjustment_points_->StoredName())));
  return workspace_->ExecuteSql("DELETE FROM " + QuoteIdentifier(adjustment_lines_->StoredName()));
}

// The results replace those of an earlier analysis. Both tables are checked before either is cleared.
HRESULT ParcelFabric::WriteAdjustment(const ParcelNetwork& network, const AdjustmentSolution& solution) {
  ShiftColumns shift_columns;
  ResidualColumns residual_columns;
  RETURN_IF_FAILED(FindShiftColumns(*adjustment_points_, shift_columns));
  RETURN_IF_FAILED(FindResidualColumns(*adjustment_lines_, residual_columns));
  RETURN_IF_FAILED(ClearAdjustment());
  RETURN_IF_FAILED(WriteShifts(*adjustment_points_, shift_columns, network, solution, definition_.reference));
  return WriteResiduals(*adjustment_lines_, residual_columns, network, solution);
}

// Reads, narrows, solves and only then writes. The points themselves do not move here; that waits
// for ApplyLeastSquaresAdjustment.
HRESULT ParcelFabric::AnalyzeByLeastSquares(const std::optional<ParcelFeatures>& parcels, AdjustmentType type,
                                            double convergence_tolerance, ITrackCancel* cancel, std::string& summary) {
  // 0 is accepted, but with unknowns to solve for, a step must then be exactly 0 in every
  // coordinate to end the iteration.
  if (convergence_tolerance < 0) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The convergence tolerance {} is below 0.", convergence_tolerance);
  }
  ParcelNetwork network;
  RETURN_IF_FAILED(ReadObservations(network));
  // Only the lines of the parcels named take part.
  if (parcels) RETURN_IF_FAILED(KeepObservationsOf(*parcels, network));
  // Without this check the solver would find no observed station and report a missing fixed point,
  // which would mislead the user.
  if (network.observations.empty()) return Fail(GDB_E_INVALID_REQUEST_VALUE, "No line measures the points.");
  AdjustmentSolution solution;
  RETURN_IF_FAILED(SolveParcelNetwork(network, type, convergence_tolerance, cancel, solution));
  // The tables are touched only after the solver has succeeded, so a failed or cancelled solution
  // leaves the results of the earlier analysis in place.
  RETURN_IF_FAILED(WriteAdjustment(network, solution));
  summary = AdjustmentSummary(network, solution, type);
  return S_OK;
}

// The line ends and parcel corners at a point move with it.
HRESULT ParcelFabric::MoveShapesAt(Point from, Point to, bool update_attributes) {
  std::vector<TablePtr> moving = lines_;
  moving.insert(moving.end(), polygons_.begin(), polygons_.end());
  moving.push_back(connections_);
  const double tolerance = definition_.xy_tolerance;
  // A square around the old place picks the candidate rows; MoveVertices gets the tolerance again
  // to choose among their vertices. The query has no condition on retirement, so historic shapes
  // move with the point as well.
  const Envelope near{from.x - tolerance, from.y - tolerance, from.x + tolerance, from.y + tolerance};
  for (const TablePtr& table : moving) {
    // Rows are copied out first and updated after the search has ended, so no cursor is reading
    // the table while it changes.
    std::vector<Row> touched;
    RETURN_IF_FAILED(ForEachRow(*table, {.geometry = Geometry::FromEnvelope(near)}, [&](const Row& row) {
      touched.push_back(row);
      return S_OK;
    }));
    const int area = table->FindField(kComputedArea);
    for (Row& row : touched) {
      const Geometry moved = ShapeOf(row, *table).MoveVertices(from, to, tolerance);
      row[table->ShapeIndex()] = moved;
      // The area is computed from the moved shape. Tables without the field have area at -1 and
      // are passed over.
      if (update_attributes && area >= 0) row[area] = moved.Area();
      RETURN_IF_FAILED(table->UpdateRow(row));
    }
  }
  return S_OK;
}

// A shift whose point is gone, or that has no place, moves nothing.
HRESULT ParcelFabric::MoveAdjustedPoint(const Row& shift, int point_id_at, bool update_attributes, bool& moved) {
  moved = false;
  Row point;
  const std::string* id = std::get_if<std::string>(&shift[point_id_at]);
  // Any result but S_OK counts as no point, including a success code that merely reports nothing
  // found.
  if (!id || points_->FindRow(kGlobalId, *id, point) != S_OK) return S_OK;
  // The old place is read from the points table now and must be taken before the shape is replaced
  // below, since MoveShapesAt needs it to find the line ends and corners.
  const std::vector<Point> old_at = ShapeOf(point, *points_).Vertices();
  const std::vector<Point> new_at = ShapeOf(shift, *adjustment_points_).Vertices();
  if (old_at.empty() || new_at.empty()) return S_OK;
  point[points_->ShapeIndex()] = Geometry::FromPoint(new_at.front(), ShapeOf(point, *points_).GetSpatialReference());
  RETURN_IF_FAILED(points_->UpdateRow(point));
  RETURN_IF_FAILED(MoveShapesAt(old_at.front(), new_at.front(), update_attributes));
  moved = true;
  return S_OK;
}

// Carries out the shifts that the last analysis stored, point by point, and then empties the
// tables of results, so the same analysis can't be applied twice.
HRESULT ParcelFabric::ApplyLeastSquaresAdjustment(double movement_tolerance, bool update_attributes,
                                                  ITrackCancel* cancel, int& points_moved) {
  points_moved = 0;
  if (movement_tolerance < 0) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The movement tolerance {} is below 0.", movement_tolerance);
  }
  std::vector<Row> shifts;
  RETURN_IF_FAILED(ForEachRow(*adjustment_points_, {}, [&](const Row& row) {
    shifts.push_back(row);
    return S_OK;
  }));
  if (shifts.empty()) return Fail(GDB_E_INVALID_REQUEST_VALUE, "No analysis of the fabric waits to be applied.");
  int point_id_at = -1;
  int shape_at = -1;
  RETURN_IF_FAILED(RequireField(*adjustment_points_, kPointId, point_id_at));
  // Only the check matters, as MoveAdjustedPoint reads the place through ShapeOf; shape_at is not
  // used further.
  RETURN_IF_FAILED(RequireShape(*adjustment_points_, shape_at));
  for (const Row& shift : shifts) {
    // Asked between points, so that a point and the shapes that meet at it are moved together.
    if (IsCancelled(cancel)) return Fail(E_ABORT, "The adjustment was cancelled.");
    // A shift equal to the tolerance does not move its point: with 0.05, a shift of 0.05 stays and
    // 0.051 moves. A null shift counts as 0 and is passed over too.
    if (NumberAt(shift, *adjustment_points_, kShift).value_or(0) <= movement_tolerance) continue;
    bool moved = false;
    RETURN_IF_FAILED(MoveAdjustedPoint(shift, point_id_at, update_attributes, moved));
    // Adds 1 or 0, so shifts that found no point are not counted.
    points_moved += moved;
  }
  // What was applied is spent.
  return ClearAdjustment();
}

}  // namespace zandrel
