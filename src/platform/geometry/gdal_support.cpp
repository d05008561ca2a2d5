#include "platform/geometry/gdal_support.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr int64_t kRasterCacheBytes = int64_t{128} << 20;

// How long GDAL may take to connect to a web or cloud store, and how long its server may then stay silent (under a
// byte a second), unless the process's configuration says otherwise.
constexpr std::pair<const char*, const char*> kHttpLimits[] = {
    {"GDAL_HTTP_CONNECTTIMEOUT", "10"},
    {"GDAL_HTTP_LOW_SPEED_LIMIT", "1"},
    {"GDAL_HTTP_LOW_SPEED_TIME", "10"},
};

// Set when the library loads, because shapes and projections use GDAL without registering its drivers.
[[maybe_unused]] const CPLErrorHandler kDisplacedHandler = CPLSetErrorHandler(CPLQuietErrorHandler);

bool Writes(GDALDriver& driver, const std::string& extension, DriverKind kind) {
  if (!driver.GetMetadataItem(kind == DriverKind::kVector ? GDAL_DCAP_VECTOR : GDAL_DCAP_RASTER)) return false;
  if (!driver.GetMetadataItem(GDAL_DCAP_CREATE) && !driver.GetMetadataItem(GDAL_DCAP_CREATECOPY)) return false;
  const char* extensions = driver.GetMetadataItem(GDAL_DMD_EXTENSIONS);
  return extensions && CPLStringList(CSLTokenizeString(extensions)).FindString(extension.c_str()) >= 0;
}

}  // namespace

void InitializeGdal() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    // GDAL's default is a share of the machine's memory, which each of many workers would take for itself.
    if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(kRasterCacheBytes);
    // GDAL waits for a web or cloud store's server without end: one that stops answering, but keeps its connection,
    // would hold the run for good.
    for (const auto& [name, value] : kHttpLimits) {
      if (!CPLGetConfigOption(name, nullptr)) CPLSetConfigOption(name, value);
    }
  });
}

ThreadConfigOption::ThreadConfigOption(const char* name, const char* value) : name_(name) {
  if (const char* old = CPLGetThreadLocalConfigOption(name, nullptr)) old_ = old;
  CPLSetThreadLocalConfigOption(name, value);
}

ThreadConfigOption::~ThreadConfigOption() { CPLSetThreadLocalConfigOption(name_, old_ ? old_->c_str() : nullptr); }

HRESULT FailFromGdal(std::string_view what, HRESULT hr) {
  const std::string reason = CPLGetLastErrorMsg();
  CPLErrorReset();
  return reason.empty() ? Fail(hr, "{}.", what) : Fail(hr, "{}: {}", what, reason);
}

GDALDriver* FindDriverByExtension(std::string_view extension, DriverKind kind) {
  InitializeGdal();
  if (extension.starts_with('.')) extension.remove_prefix(1);
  // Each look takes the driver manager's lock for each of some two hundred drivers, which threads that open datasets
  // at once would wait for; and the drivers do not change once they are registered.
  static std::mutex mutex;
  static std::map<std::pair<std::string, DriverKind>, GDALDriver*> found;
  const std::lock_guard lock(mutex);
  const auto [known, added] = found.try_emplace({std::string(extension), kind}, nullptr);
  if (!added) return known->second;
  GDALDriverManager& drivers = *GetGDALDriverManager();
  for (int i = 0; i < drivers.GetDriverCount() && !known->second; ++i) {
    if (Writes(*drivers.GetDriver(i), std::string(extension), kind)) known->second = drivers.GetDriver(i);
  }
  return known->second;
}

void OgrReferenceReleaser::operator()(OGRSpatialReference* reference) const { reference->Release(); }

OgrReferencePtr ToOgr(const SpatialReference& reference) {
  if (reference.IsUnknown()) return nullptr;
  OgrReferencePtr result(new OGRSpatialReference);
  if (reference.LatestWkid() == 0 || result->importFromEPSG(reference.LatestWkid()) != OGRERR_NONE) {
    CPLErrorReset();
    result->importFromWkt(reference.ToWkt().c_str());
  }
  result->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return result;
}

SpatialReference FromOgr(const OGRSpatialReference* reference) {
  if (!reference || !(reference->IsGeographic() || reference->IsProjected())) return {};
  // A GeoPackage cannot say "none", and says this instead.
  if (const char* name = reference->GetName(); name && STARTS_WITH_CI(name, "Undefined ")) return {};

  char* wkt = nullptr;
  const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
  reference->exportToWkt(&wkt, options);
  SpatialReference result;
  const PreservedErrorInfo preserved;
  IgnoreFailure(SpatialReference::FromWkt(wkt ? wkt : "", result));
  CPLFree(wkt);
  return result;
}

}  // namespace zandrel
