// The least-squares adjustment of a parcel fabric: the measured distances and directions of its lines are the
// observations, the points that are not fixed the unknowns, solved by weighted Gauss-Newton iterations.

#include <Eigen/Dense>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/com/error_info.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/parcels/internal/fabric_rows.h"
#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"

namespace zandrel {
namespace {

constexpr int kMaxIterations = 25;
// The standard errors that weigh the observations: a distance to a centimetre and 10 parts per million, a direction to
// 30 seconds of arc. A held direction weighs a million times more.
constexpr double kDistanceError = 0.01;
constexpr double kDistanceErrorPerMetre = 1e-5;
constexpr double kDirectionError = 30.0 / 3600 * M_PI / 180;
constexpr double kHeldWeight = 1e6;
// A residual larger than this many standard errors marks its measure as wrong. Only the largest such residual is
// flagged: one wrong measure spreads smaller residuals over its neighbours.
constexpr double kFlagLimit = 3;

double WrapAngle(double radians) {
  while (radians > M_PI) radians -= 2 * M_PI;
  while (radians < -M_PI) radians += 2 * M_PI;
  return radians;
}

const Geometry& ShapeAt(const Row& row, const Table& table) {
  static const Geometry kNone;
  const Geometry* shape = std::get_if<Geometry>(&row.at(table.ShapeIndex()));
  return shape ? *shape : kNone;
}

std::optional<double> NumberAt(const Row& row, const Table& table, std::string_view field) {
  const int index = table.FindField(field);
  if (index < 0) return std::nullopt;
  if (const double* number = std::get_if<double>(&row[index])) return *number;
  if (const int64_t* number = std::get_if<int64_t>(&row[index])) return static_cast<double>(*number);
  return std::nullopt;
}

std::string GlobalIdAt(const Row& row, const Table& table) {
  const std::string* text = std::get_if<std::string>(&row.at(table.GlobalIdIndex()));
  return text ? *text : "";
}

}  // namespace

struct ParcelNetwork {
  struct Station {
    std::string global_id;
    Point at;
    bool fixed = false;
    int unknown = -1;  // The index of its x among the unknowns; y follows.
  };
  struct Observation {
    size_t from = 0, to = 0;
    std::optional<double> distance;
    std::optional<double> direction;  // Radians clockwise from north.
    std::string line;
  };
  std::vector<Station> stations;
  std::vector<Observation> observations;
};

HRESULT ParcelFabric::ReadObservations(ParcelNetwork& network) {
  RETURN_IF_FAILED(ForEachRow(*points_, {}, [&](const Row& row) {
    const std::vector<Point> at = ShapeAt(row, *points_).Vertices();
    if (at.empty()) return S_OK;
    network.stations.push_back(
        {GlobalIdAt(row, *points_), at.front(), NumberAt(row, *points_, "IsFixed").value_or(0) != 0});
    return S_OK;
  }));
  auto station_at = [&](Point point) -> std::optional<size_t> {
    for (size_t i = 0; i < network.stations.size(); ++i) {
      if (Coincide(network.stations[i].at, point, definition_.xy_tolerance)) return i;
    }
    return std::nullopt;
  };
  std::vector<TablePtr> tables = lines_;
  tables.push_back(connections_);
  for (const TablePtr& table : tables) {
    RETURN_IF_FAILED(ForEachRow(*table, {.where = "RetiredByRecord IS NULL"}, [&](const Row& row) {
      Point first, last;
      if (FAILED(ShapeAt(row, *table).EndPoints(first, last))) return S_OK;
      const std::optional<size_t> from = station_at(first), to = station_at(last);
      if (!from || !to || *from == *to) return S_OK;
      ParcelNetwork::Observation observation{*from, *to, NumberAt(row, *table, "Distance"), std::nullopt,
                                             GlobalIdAt(row, *table)};
      if (const std::optional<double> degrees = NumberAt(row, *table, "Direction")) {
        observation.direction = *degrees * M_PI / 180;
      }
      if (observation.distance || observation.direction) network.observations.push_back(std::move(observation));
      return S_OK;
    }));
  }
  return S_OK;
}

HRESULT ParcelFabric::AnalyzeByLeastSquares(const std::optional<ParcelFeatures>& parcels, AdjustmentType type,
                                            double convergence_tolerance, ITrackCancel* cancel, std::string& summary) {
  if (convergence_tolerance < 0) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The convergence tolerance {} is below 0.", convergence_tolerance);
  }
  ParcelNetwork network;
  RETURN_IF_FAILED(ReadObservations(network));
  if (parcels) {
    // Only the lines of the parcels named take part.
    std::vector<Parcel> chosen;
    RETURN_IF_FAILED(FindParcels(*parcels, chosen));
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
    std::erase_if(network.observations, [&](const ParcelNetwork::Observation& observation) {
      return std::find(lines.begin(), lines.end(), observation.line) == lines.end();
    });
  }
  if (network.observations.empty()) return Fail(GDB_E_INVALID_REQUEST_VALUE, "No line measures the points.");

  // The points that the observations reach. A consistency check holds only the first of them and the first
  // direction; the weighted adjustment holds the fixed points.
  std::vector<bool> observed(network.stations.size());
  for (const ParcelNetwork::Observation& observation : network.observations) {
    observed[observation.from] = observed[observation.to] = true;
  }
  const bool check = type == AdjustmentType::kConsistencyCheck;
  int unknowns = 0;
  bool held = false;
  for (size_t i = 0; i < network.stations.size(); ++i) {
    ParcelNetwork::Station& station = network.stations[i];
    if (!observed[i]) continue;
    const bool fixed = check ? !held : station.fixed;
    held = held || fixed;
    if (!fixed) {
      station.unknown = unknowns;
      unknowns += 2;
    }
  }
  if (!held) return Fail(GDB_E_INVALID_REQUEST_VALUE, "No fixed point holds the adjustment in place.");
  const size_t held_direction =
      check ? std::distance(network.observations.begin(),
                            std::find_if(network.observations.begin(), network.observations.end(),
                                         [](const auto& o) { return o.direction; }))
            : network.observations.size();

  std::vector<Point> start;
  start.reserve(network.stations.size());
  for (const ParcelNetwork::Station& station : network.stations) start.push_back(station.at);
  int rows = 0;
  for (const ParcelNetwork::Observation& observation : network.observations) {
    rows += observation.distance.has_value() + observation.direction.has_value();
  }

  int iterations = 0;
  double rms = 0;
  Eigen::VectorXd residuals(rows), weights(rows);
  for (;; ++iterations) {
    if (IsCancelled(cancel)) return Fail(E_ABORT, "The adjustment was cancelled.");
    if (iterations == kMaxIterations) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The adjustment did not converge in {} iterations.", kMaxIterations);
    }
    Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(rows, std::max(unknowns, 1));
    int row = 0;
    for (size_t k = 0; k < network.observations.size(); ++k) {
      const ParcelNetwork::Observation& observation = network.observations[k];
      const ParcelNetwork::Station& from = network.stations[observation.from];
      const ParcelNetwork::Station& to = network.stations[observation.to];
      const double dx = to.at.x - from.at.x, dy = to.at.y - from.at.y;
      const double length = std::hypot(dx, dy);
      if (length == 0)
        return Fail(GDB_E_INVALID_REQUEST_VALUE, "Two points of the line {} coincide.", observation.line);
      auto derivatives = [&](double ddx, double ddy) {
        if (to.unknown >= 0) {
          jacobian(row, to.unknown) = ddx;
          jacobian(row, to.unknown + 1) = ddy;
        }
        if (from.unknown >= 0) {
          jacobian(row, from.unknown) = -ddx;
          jacobian(row, from.unknown + 1) = -ddy;
        }
      };
      if (observation.distance) {
        derivatives(dx / length, dy / length);
        residuals[row] = *observation.distance - length;
        const double error = kDistanceError + kDistanceErrorPerMetre * *observation.distance;
        weights[row] = 1 / (error * error);
        ++row;
      }
      if (observation.direction) {
        derivatives(dy / (length * length), -dx / (length * length));
        residuals[row] = WrapAngle(*observation.direction - std::atan2(dx, dy));
        weights[row] = (k == held_direction ? kHeldWeight : 1) / (kDirectionError * kDirectionError);
        ++row;
      }
    }
    rms = std::sqrt(residuals.cwiseProduct(weights).dot(residuals) / std::max(rows - unknowns, 1));
    if (unknowns == 0) break;
    const Eigen::MatrixXd normal = jacobian.transpose() * weights.asDiagonal() * jacobian;
    const Eigen::VectorXd right = jacobian.transpose() * weights.asDiagonal() * residuals;
    const Eigen::FullPivLU<Eigen::MatrixXd> solver(normal);
    if (solver.rank() < unknowns) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The lines do not measure every point: the adjustment has no solution.");
    }
    const Eigen::VectorXd step = solver.solve(right);
    for (ParcelNetwork::Station& station : network.stations) {
      if (station.unknown < 0) continue;
      station.at.x += step[station.unknown];
      station.at.y += step[station.unknown + 1];
    }
    if (step.cwiseAbs().maxCoeff() <= convergence_tolerance) {
      ++iterations;
      break;
    }
  }

  // The results replace those of an earlier analysis.
  RETURN_IF_FAILED(workspace_->ExecuteSql("DELETE FROM " + QuoteIdentifier(adjustment_points_->StoredName())));
  RETURN_IF_FAILED(workspace_->ExecuteSql("DELETE FROM " + QuoteIdentifier(adjustment_lines_->StoredName())));
  double max_shift = 0;
  for (size_t i = 0; i < network.stations.size(); ++i) {
    const ParcelNetwork::Station& station = network.stations[i];
    if (station.unknown < 0) continue;
    const double shift_x = station.at.x - start[i].x, shift_y = station.at.y - start[i].y;
    max_shift = std::max(max_shift, std::hypot(shift_x, shift_y));
    Row row = adjustment_points_->NewRow();
    row[adjustment_points_->FindField("PointID")] = station.global_id;
    row[adjustment_points_->FindField("ShiftX")] = shift_x;
    row[adjustment_points_->FindField("ShiftY")] = shift_y;
    row[adjustment_points_->FindField("Shift")] = std::hypot(shift_x, shift_y);
    row[adjustment_points_->ShapeIndex()] = Geometry::FromPoint(station.at, definition_.reference);
    RETURN_IF_FAILED(adjustment_points_->InsertRow(row));
  }
  struct Flag {
    size_t line = 0;
    const char* measure = nullptr;
    double residual = 0;
    double errors = 0;
  } worst;
  std::vector<Row> residual_rows;
  const int distance_at = adjustment_lines_->FindField("DistanceResidual");
  const int direction_at = adjustment_lines_->FindField("DirectionResidual");
  for (size_t k = 0; k < network.observations.size(); ++k) {
    const ParcelNetwork::Observation& observation = network.observations[k];
    const Point from = network.stations[observation.from].at, to = network.stations[observation.to].at;
    Row& row = residual_rows.emplace_back(adjustment_lines_->NewRow());
    row[adjustment_lines_->FindField("LineID")] = observation.line;
    if (observation.distance) {
      const double residual = *observation.distance - std::hypot(to.x - from.x, to.y - from.y);
      row[distance_at] = residual;
      const double errors = std::abs(residual) / (kDistanceError + kDistanceErrorPerMetre * *observation.distance);
      if (errors > worst.errors) worst = {k, "distance", residual, errors};
    }
    if (observation.direction) {
      const double residual = WrapAngle(*observation.direction - std::atan2(to.x - from.x, to.y - from.y));
      row[direction_at] = residual * 180 / M_PI;
      const double errors = std::abs(residual) / kDirectionError;
      if (k != held_direction && errors > worst.errors) worst = {k, "direction", residual * 180 / M_PI, errors};
    }
  }
  const bool flagged = worst.errors > kFlagLimit;
  const int flag_at = adjustment_lines_->FindField("Flagged");
  for (size_t k = 0; k < residual_rows.size(); ++k) {
    // A fabric made before lines were flagged has no such field.
    if (flag_at >= 0) residual_rows[k][flag_at] = int64_t{flagged && k == worst.line};
    RETURN_IF_FAILED(adjustment_lines_->InsertRow(residual_rows[k]));
  }
  summary = fmt::format(
      "{}: {} observations, {} unknowns, {} iterations; largest shift {:.4f}, weighted RMS residual {:.4f}.",
      check ? "Consistency check" : "Least-squares adjustment", rows, unknowns, iterations, max_shift, rms);
  if (flagged) {
    summary += fmt::format(" The {} of the line {} is flagged: its residual {:.4f} is {:.1f} standard errors.",
                           worst.measure, network.observations[worst.line].line, worst.residual, worst.errors);
  }
  return S_OK;
}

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
  std::vector<TablePtr> moving = lines_;
  moving.insert(moving.end(), polygons_.begin(), polygons_.end());
  moving.push_back(connections_);
  for (const Row& shift : shifts) {
    if (IsCancelled(cancel)) return Fail(E_ABORT, "The adjustment was cancelled.");
    if (NumberAt(shift, *adjustment_points_, "Shift").value_or(0) <= movement_tolerance) continue;
    Row point;
    const std::string* id = std::get_if<std::string>(&shift[adjustment_points_->FindField("PointID")]);
    if (!id || points_->FindRow("GlobalID", *id, point) != S_OK) continue;
    const std::vector<Point> old_at = ShapeAt(point, *points_).Vertices();
    const std::vector<Point> new_at = ShapeAt(shift, *adjustment_points_).Vertices();
    if (old_at.empty() || new_at.empty()) continue;
    point[points_->ShapeIndex()] = Geometry::FromPoint(new_at.front(), ShapeAt(point, *points_).GetSpatialReference());
    RETURN_IF_FAILED(points_->UpdateRow(point));
    // The line ends and parcel corners at the point move with it.
    for (const TablePtr& table : moving) {
      std::vector<Row> touched;
      const Envelope near{old_at.front().x - definition_.xy_tolerance, old_at.front().y - definition_.xy_tolerance,
                          old_at.front().x + definition_.xy_tolerance, old_at.front().y + definition_.xy_tolerance};
      RETURN_IF_FAILED(ForEachRow(*table, {.geometry = Geometry::FromEnvelope(near)}, [&](const Row& row) {
        touched.push_back(row);
        return S_OK;
      }));
      for (Row& row : touched) {
        const Geometry moved =
            ShapeAt(row, *table).MoveVertices(old_at.front(), new_at.front(), definition_.xy_tolerance);
        row[table->ShapeIndex()] = moved;
        const int area = table->FindField("ComputedArea");
        if (update_attributes && area >= 0) row[area] = moved.Area();
        RETURN_IF_FAILED(table->UpdateRow(row));
      }
    }
    ++points_moved;
  }
  // What was applied is spent.
  RETURN_IF_FAILED(workspace_->ExecuteSql("DELETE FROM " + QuoteIdentifier(adjustment_points_->StoredName())));
  return workspace_->ExecuteSql("DELETE FROM " + QuoteIdentifier(adjustment_lines_->StoredName()));
}

}  // namespace zandrel
