#include "module/hosting/cache_job_support.h"

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/geometry/projection.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr double kScaleTolerance = 1e-14;

// The thread's description is the same text, so that the user is not told twice.
HRESULT Refuse(Message message, IGPMessages* messages) {
  if (messages) messages->AddError(message);
  return Fail(E_FAIL, "{}", MessageText(message));
}

template <class Shape>
HRESULT ProjectShape(const Shape& shape, const SpatialReference& source, const SpatialReference& target,
                     Shape& projected, IGPMessages* messages) {
  if (FAILED(FindTransformation(source, target))) return Refuse(Message::kNoTransformation, messages);
  Shape result;
  RETURN_IF_FAILED(Project(shape, target, result));
  if (result.IsEmpty()) return Refuse(Message::kProjectionIsEmpty, messages);
  projected = std::move(result);
  return S_OK;
}

}  // namespace

int FindScaleIndex(const std::vector<double>& scales, double scale) {
  const auto found =
      std::ranges::find_if(scales, [&](double each) { return std::abs(each - scale) / scale < kScaleTolerance; });
  return found == scales.end() ? -1 : static_cast<int>(found - scales.begin());
}

HRESULT ProjectGeometryToSpatialReference(const Geometry& geometry, const SpatialReference& target, Geometry& projected,
                                          IGPMessages* messages) {
  if (geometry.Type() != GeometryType::kPolygon && geometry.Type() != GeometryType::kEnvelope) {
    return Fail(E_FAIL, "An area must be a polygon or an envelope.");
  }
  return ProjectShape(geometry, geometry.GetSpatialReference(), target, projected, messages);
}

HRESULT ProjectGeometryToSpatialReference(const Envelope& envelope, const SpatialReference& target, Envelope& projected,
                                          IGPMessages* messages) {
  return ProjectShape(envelope, envelope.spatial_reference, target, projected, messages);
}

void LockFile::Release() {
  if (!IsHeld()) return;
  // Deleted while it is still locked, so that it cannot be the next holder's file that goes.
  const PreservedErrorInfo preserved;
  IgnoreFailure(file_.Path().Delete());
  file_.Close();
}

HRESULT AcquireLockFile(LockFile& lock, const FileSystemPath& path) {
  File file;
  if (FAILED(file.Open(path, File::Mode::kOpenOrCreate))) return E_FAIL;
  if (FAILED(file.TryLock(File::LockKind::kExclusive)) || !file.IsStillAtPath()) {
    return Fail(E_FAIL, "Another job holds '{}'.", path.Text());
  }
  lock.Release();
  lock.file_ = std::move(file);
  return S_OK;
}

}  // namespace zandrel::ZandrelHelper
