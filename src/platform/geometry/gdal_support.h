#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/geometry/spatial_reference.h"

class GDALDriver;
class OGRSpatialReference;

// What the layers over GDAL share. GDAL never prints: its errors reach the user only through `FailFromGdal`.
namespace zandrel {

// Registers the drivers. Call it before opening or creating a dataset; all but the first call cost nothing.
void InitializeGdal();

// Describes a failure as "<what>: <the reason GDAL last gave on this thread>", and forgets that reason.
HRESULT FailFromGdal(std::string_view what, HRESULT hr = E_FAIL);

// Sets one of GDAL's settings on this thread for as long as it lives.
class ThreadConfigOption {
 public:
  ThreadConfigOption(const char* name, const char* value);
  ThreadConfigOption(const ThreadConfigOption&) = delete;
  ThreadConfigOption& operator=(const ThreadConfigOption&) = delete;
  ~ThreadConfigOption();

 private:
  const char* name_;
  std::optional<std::string> old_;
};

enum class DriverKind { kVector, kRaster };

// The driver that writes files with this extension (".gpkg", in any case); null when there is none.
GDALDriver* FindDriverByExtension(std::string_view extension, DriverKind kind);

struct OgrReferenceReleaser {
  void operator()(OGRSpatialReference* reference) const;
};
using OgrReferencePtr = std::unique_ptr<OGRSpatialReference, OgrReferenceReleaser>;

// A new object in x, y axis order, for one thread's use; null for the unknown system.
OgrReferencePtr ToOgr(const SpatialReference& reference);
// The unknown system for null, and for a system that is not tied to the earth.
SpatialReference FromOgr(const OGRSpatialReference* reference);

}  // namespace zandrel
