/*
 * Moves geometries and envelopes from one spatial reference to another with GDAL, and tells
 * whether a datum transformation between two references is known. When either reference is
 * unknown, both are equal or the shape is empty, Project only relabels the coordinates. Otherwise
 * it clamps coordinates where needed, borrows a transformation from a shared pool guarded by a
 * mutex, and writes the result only on success. Envelope geometries go through the envelope
 * overload, so they come out as envelopes.
 */
#include "platform/geometry/projection.h"

#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>

#include "platform/com/error_info.h"
#include "platform/geometry/gdal_support.h"

namespace zandrel {
namespace {

// The latitude whose Web Mercator y equals kWebMercatorMaxX, which makes the projected world a
// square.
constexpr double kWebMercatorMaxLatitude = 85.0511287798066;
constexpr double kWebMercatorMaxX = 20037508.3427892;
// Straight edges can bulge when projected, so the extremes may lie between the corners; extra
// points along the edges help to find them.
constexpr int kPointsPerEdge = 21;

bool IsWebMercator(const SpatialReference& reference) { return reference == SpatialReference::WebMercator(); }

bool NeedsNoProjection(const SpatialReference& from, const SpatialReference& to) {
  return from.IsUnknown() || to.IsUnknown() || from == to;
}

// A transformation is slow to make and serves one thread at a time, so each is borrowed from a pool and handed back.
class BorrowedTransformation {
 public:
  BorrowedTransformation(const SpatialReference& from, const SpatialReference& to) {
    // The lock is not held while a transformation is made, so two threads may make the same one
    // and the pool may hold duplicates.
    if (TakeFromPool(from, to)) return;
    std::unique_ptr<OGRCoordinateTransformation> made(
        OGRCreateCoordinateTransformation(ToOgr(from).get(), ToOgr(to).get()));
    if (made) held_.push_back({from, to, std::move(made)});
  }
  BorrowedTransformation(const BorrowedTransformation&) = delete;
  BorrowedTransformation& operator=(const BorrowedTransformation&) = delete;

  // The entry goes to the front, so the least recently returned one is at the back. One borrower
  // adds at most one entry, so dropping a single one keeps the limit.
  ~BorrowedTransformation() {
    Pool& pool = ThePool();
    const std::lock_guard lock(pool.mutex);
    pool.idle.splice(pool.idle.begin(), held_);
    if (pool.idle.size() > kPoolCapacity) pool.idle.pop_back();
  }

  // Null when no way leads from one system to the other.
  OGRCoordinateTransformation* Get() const { return held_.empty() ? nullptr : held_.front().transformation.get(); }

 private:
  static constexpr size_t kPoolCapacity = 128;

  struct Entry {
    SpatialReference from;
    SpatialReference to;
    std::unique_ptr<OGRCoordinateTransformation> transformation;
  };
  struct Pool {
    std::mutex mutex;
    std::list<Entry> idle;
  };

  // Never destroyed: at exit, GDAL's own state may be gone already.
  static Pool& ThePool() {
    static Pool& pool = *new Pool;
    return pool;
  }

  bool TakeFromPool(const SpatialReference& from, const SpatialReference& to) {
    Pool& pool = ThePool();
    const std::lock_guard lock(pool.mutex);
    const auto found = std::ranges::find_if(pool.idle, [&](const Entry& e) { return e.from == from && e.to == to; });
    // Splicing moves the list node itself out of the pool, so no other thread can find the entry
    // while it is held.
    if (found != pool.idle.end()) held_.splice(held_.begin(), pool.idle, found);
    return !held_.empty();
  }

  std::list<Entry> held_;
};

// Web Mercator puts the poles at infinity, so what lies beyond its square is drawn onto the edge.
class LatitudeLimiter : public OGRDefaultGeometryVisitor {
 public:
  using OGRDefaultGeometryVisitor::visit;
  void visit(OGRPoint* point) override {
    point->setY(std::clamp(point->getY(), -kWebMercatorMaxLatitude, kWebMercatorMaxLatitude));
  }
};

// Draws an envelope that reaches past the edge of the world onto that edge, where it would otherwise wrap around.
Envelope LimitToWorld(Envelope envelope, const SpatialReference& target) {
  const auto limit = [](double& low, double& high, double reach) {
    low = std::clamp(low, -reach, reach);
    high = std::clamp(high, -reach, reach);
  };
  if (envelope.spatial_reference.IsGeographic()) {
    // An envelope wholly outside is left alone, since clamping 190 to 200 would squash it to zero
    // width at 180; -200 to 170 becomes -180 to 170.
    if (envelope.xmin < 180 && envelope.xmax > -180) limit(envelope.xmin, envelope.xmax, 180);
    limit(envelope.ymin, envelope.ymax, IsWebMercator(target) ? kWebMercatorMaxLatitude : 90);
  } else if (IsWebMercator(envelope.spatial_reference)) {
    limit(envelope.xmin, envelope.xmax, kWebMercatorMaxX);
  }
  return envelope;
}

HRESULT FailToProject(const SpatialReference& from, const SpatialReference& to) {
  return FailFromGdal(fmt::format("Cannot project from '{}' to '{}'", from.Name(), to.Name()));
}

}  // namespace

HRESULT Project(const Geometry& geometry, const SpatialReference& target, Geometry& result) {
  const SpatialReference& source = geometry.GetSpatialReference();
  if (geometry.IsEmpty() || NeedsNoProjection(source, target)) {
    result = geometry.WithSpatialReference(target);
    return S_OK;
  }
  if (geometry.Type() == GeometryType::kEnvelope) {
    Envelope projected;
    RETURN_IF_FAILED(Project(geometry.Extent(), target, projected));
    result = Geometry::FromEnvelope(projected);
    return S_OK;
  }

  // The native shape is shared and const, so the changes are made on a copy.
  std::unique_ptr<OGRGeometry> shape(geometry.Native()->clone());
  if (source.IsGeographic() && IsWebMercator(target)) {
    const Envelope extent = geometry.Extent();
    LatitudeLimiter limiter;
    // The extent shows whether a vertex needs limiting: latitudes from -89 to 10 give max(89, 10)
    // = 89, so the shape is visited.
    if (std::max(-extent.ymin, extent.ymax) > kWebMercatorMaxLatitude) shape->accept(&limiter);
  }
  const BorrowedTransformation transformation(source, target);
  if (!transformation.Get() || shape->transform(transformation.Get()) != OGRERR_NONE) {
    return FailToProject(source, target);
  }
  result = Geometry::Adopt(shape.release(), target);
  return S_OK;
}

HRESULT Project(const Envelope& envelope, const SpatialReference& target, Envelope& result) {
  const SpatialReference source = envelope.spatial_reference;
  if (envelope.IsEmpty() || NeedsNoProjection(source, target)) {
    result = {envelope.xmin, envelope.ymin, envelope.xmax, envelope.ymax, target};
    return S_OK;
  }

  const Envelope from = LimitToWorld(envelope, target);
  Envelope to{.spatial_reference = target};
  const BorrowedTransformation transformation(source, target);
  // The sum of width and height is infinite or NaN if one of the bounds is, so a single test
  // covers all four.
  if (!transformation.Get() ||
      !transformation.Get()->TransformBounds(from.xmin, from.ymin, from.xmax, from.ymax, &to.xmin, &to.ymin, &to.xmax,
                                             &to.ymax, kPointsPerEdge) ||
      !std::isfinite(to.Width() + to.Height())) {
    return FailToProject(source, target);
  }
  // An envelope cannot cross the date line, so one that would takes in every longitude.
  if (target.IsGeographic() && to.xmin > to.xmax) {
    // TransformBounds reports a box over the date line with its west edge greater than its east,
    // such as 170 to -170.
    to.xmin = -180;
    to.xmax = 180;
  }
  result = to;
  return S_OK;
}

// S_FALSE means that no datum transformation is needed, S_OK that one is known. Both pass
// SUCCEEDED, so a caller must compare the values to tell them apart.
HRESULT FindTransformation(const SpatialReference& from, const SpatialReference& to) {
  if (NeedsNoProjection(from, to)) return S_FALSE;
  const OgrReferencePtr source = ToOgr(from);
  const OgrReferencePtr target = ToOgr(to);
  if (source->IsSameGeogCS(target.get())) return S_FALSE;

  OGRCoordinateTransformationOptions options;
  // Without this PROJ may fall back to a rough operation that ignores the datum shift, and
  // creation would succeed where no real transformation is known.
  options.SetBallparkAllowed(false);
  const std::unique_ptr<OGRCoordinateTransformation> transformation(
      OGRCreateCoordinateTransformation(source.get(), target.get(), options));
  CPLErrorReset();
  if (transformation) return S_OK;
  return Fail(E_FAIL, "No datum transformation is known from '{}' to '{}'.", from.Name(), to.Name());
}

}  // namespace zandrel
