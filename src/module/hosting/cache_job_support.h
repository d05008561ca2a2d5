#pragma once

#include <vector>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/files/file.h"
#include "platform/geometry/geometry.h"

namespace zandrel::ZandrelHelper {

// The index of the first scale that equals `scale` but for rounding; -1 when there is none.
int FindScaleIndex(const std::vector<double>& scales, double scale);

// For a polygon or an envelope; any other shape is E_FAIL. So is a shape that cannot be brought into `target` or is
// empty there, with an error in `messages`.
HRESULT ProjectGeometryToSpatialReference(const Geometry& geometry, const SpatialReference& target, Geometry& projected,
                                          IGPMessages* messages);
HRESULT ProjectGeometryToSpatialReference(const Envelope& envelope, const SpatialReference& target, Envelope& projected,
                                          IGPMessages* messages);

// Keeps work to one process at a time. Releasing it, or letting it go out of scope, deletes its file.
class LockFile {
 public:
  LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { Release(); }

  bool IsHeld() const { return file_.IsOpen(); }
  void Release();

 private:
  friend HRESULT AcquireLockFile(LockFile& lock, const FileSystemPath& path);
  File file_;
};

// E_FAIL, without waiting, while somebody else holds it. A file that a dead holder left behind is taken over.
HRESULT AcquireLockFile(LockFile& lock, const FileSystemPath& path);

}  // namespace zandrel::ZandrelHelper
