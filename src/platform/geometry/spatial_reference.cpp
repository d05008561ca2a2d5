/*
 * Turns codes and WKT texts into shared definitions, and answers questions about units, range and
 * equality from them. Both ways in end at `Definition::Of`, which copies what is needed out of the
 * GDAL object, so that object need not outlive the call. A text is first matched to a known code
 * and, if one fits, goes through `FromWkid`, so that it gets the code and name that the code
 * itself would give. Each way keeps its results in a cache behind a mutex. The unknown reference
 * has no definition, and the accessors answer for it with defaults.
 */
#include "platform/geometry/spatial_reference.h"

#include <ogr_spatialref.h>
#include <proj.h>

#include <array>
#include <map>
#include <mutex>
#include <optional>

#include "platform/com/error_info.h"
#include "platform/geometry/envelope.h"

namespace zandrel {

// Filled in while only one function holds it, then shared through a pointer to const. A later
// change, as in `WithDomain`, is made on a copy, because other references and the caches may hold
// the same object.
struct SpatialReference::Definition {
  int wkid = 0;
  int latest_wkid = 0;
  std::string name;
  std::string wkt;
  bool geographic = false;
  double meters_per_unit = 1;
  Point false_origin;
  std::optional<std::array<double, 4>> domain;  // xmin, ymin, xmax, ymax; none for the system's own.

  // Leaves both codes at 0 and the domain unset; `FromWkid` adds the codes.
  static std::shared_ptr<Definition> Of(const OGRSpatialReference& system);
};

namespace {

constexpr int kWebMercatorLatestWkid = 3857;
constexpr int kOldWebMercatorWkid = 102113;
constexpr int kOldWebMercatorLatestWkid = 3785;

constexpr double kHalfEquator = 20037508.342787;
constexpr double kGeographicReach = 400;
constexpr double kUnknownReach = 1e9;

// Reading a definition from the database of coordinate systems takes milliseconds, and identifying one far longer.
template <class Key>
class KnownSystems {
 public:
  // Leaves `reference` untouched when the key is missing. A hit copies only the shared pointer, so
  // the lock is held briefly.
  bool Find(const Key& key, SpatialReference& reference) {
    const std::lock_guard lock(mutex_);
    const auto found = systems_.find(key);
    if (found != systems_.end()) reference = found->second;
    return found != systems_.end();
  }

  void Add(const Key& key, const SpatialReference& reference) {
    const std::lock_guard lock(mutex_);
    // A full cache is emptied as a whole, so the 257th system starts it afresh. References already
    // handed out keep their definitions alive. When two threads missed the same key, `emplace`
    // keeps the first entry.
    if (systems_.size() >= kCapacity) systems_.clear();
    systems_.emplace(key, reference);
  }

 private:
  static constexpr size_t kCapacity = 256;

  std::mutex mutex_;
  std::map<Key, SpatialReference> systems_;
};

// Codes that EPSG lacks are looked for under the database's other authorities.
bool ImportCode(int code, OGRSpatialReference& system) {
  if (system.importFromEPSG(code) == OGRERR_NONE) return true;
  PJ_CONTEXT* context = proj_context_create();
  PROJ_STRING_LIST authorities = proj_get_authorities_from_database(context);
  bool found = false;
  for (char** authority = authorities; authority && *authority && !found; ++authority) {
    // The empty place between the two colons is the version, left open. The loop ends at the first
    // authority that knows the code.
    found = system.SetFromUserInput(fmt::format("urn:ogc:def:crs:{}::{}", *authority, code).c_str()) == OGRERR_NONE;
  }
  proj_string_list_destroy(authorities);
  proj_context_destroy(context);
  // Failed attempts leave an error in GDAL's state even when a later authority succeeds; without
  // the reset it could be taken for the error of a later call.
  CPLErrorReset();
  return found;
}

// The null argument asks for the code of the system as a whole, not of its datum or units. 0
// stands for no code or one that is not a number.
int OwnCode(const OGRSpatialReference& system) {
  const char* code = system.GetAuthorityCode(nullptr);
  return code ? atoi(code) : 0;
}

// The code of the known system that equals this one, or 0.
int Identify(const OGRSpatialReference& system) {
  // Coordinates are kept in x, y order whatever a definition says, so two systems that differ only
  // in axis order must count as the same.
  const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                 "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  // Tries the likely codes before the slow search below. The system's own code is compared too,
  // since a text can carry a code that its parameters do not match.
  for (const int code : {OwnCode(system), kWgs84Wkid, kWebMercatorLatestWkid}) {
    OGRSpatialReference known;
    if (code > 0 && ImportCode(code, known) && system.IsSame(&known, options)) return code;
  }
  int count = 0;
  OGRSpatialReferenceH* matches = system.FindMatches(nullptr, &count, nullptr);
  int code = 0;
  for (int i = 0; i < count && code == 0; ++i) {
    const OGRSpatialReference* match = OGRSpatialReference::FromHandle(matches[i]);
    // `FindMatches` also returns systems that are merely similar, so each is compared in full. An
    // equal one without a numeric code gives 0, and the search goes on.
    if (system.IsSame(match, options)) code = OwnCode(*match);
  }
  OSRFreeSRSArray(matches);
  return code;
}

std::string ExportWkt(const OGRSpatialReference& system) {
  char* text = nullptr;
  system.exportToWkt(&text);
  std::string wkt = text ? text : "";
  // The text was allocated by GDAL and has to be released by its own function, after the copy.
  CPLFree(text);
  return wkt;
}

}  // namespace

std::shared_ptr<SpatialReference::Definition> SpatialReference::Definition::Of(const OGRSpatialReference& system) {
  auto definition = std::make_shared<Definition>();
  definition->name = system.GetName() ? system.GetName() : "";
  definition->wkt = ExportWkt(system);
  definition->geographic = system.IsGeographic();
  if (definition->geographic) {
    // The angular unit is in radians, so its product with the semi-major axis is an arc of the
    // equator: for WGS 84, 6378137 * 0.0174533 gives about 111319.5 metres for a degree.
    definition->meters_per_unit = system.GetSemiMajor() * system.GetAngularUnits();
  } else {
    definition->meters_per_unit = system.GetLinearUnits();
    definition->false_origin = {system.GetProjParm(SRS_PP_FALSE_EASTING), system.GetProjParm(SRS_PP_FALSE_NORTHING)};
  }
  return definition;
}

HRESULT SpatialReference::FromWkid(int wkid, SpatialReference& reference) {
  // Never destroyed, so that the cache can still be used while other static objects are torn down
  // at exit.
  static auto& known = *new KnownSystems<int>;
  if (known.Find(wkid, reference)) return S_OK;

  // The old codes are read through their successors, but the given code stays the cache key and
  // the `Wkid`. 102100 and 3857 thus have separate entries with the same WKT, and compare equal.
  const int latest = wkid == kWebMercatorWkid      ? kWebMercatorLatestWkid
                     : wkid == kOldWebMercatorWkid ? kOldWebMercatorLatestWkid
                                                   : wkid;
  OGRSpatialReference system;
  // Other kinds, such as geocentric or purely vertical systems, are refused, because the units and
  // the range are worked out for these two only. A failure is not cached and leaves `reference` as
  // it was.
  if (wkid <= 0 || !ImportCode(latest, system) || !(system.IsGeographic() || system.IsProjected())) {
    return Fail(E_INVALIDARG, "There is no coordinate system with the code {}.", wkid);
  }
  auto definition = Definition::Of(system);
  definition->wkid = wkid;
  definition->latest_wkid = latest;
  // Only the name is replaced. The WKT, on which equality rests, keeps the name from the database.
  if (latest == kWebMercatorLatestWkid) definition->name = "WGS_1984_Web_Mercator_Auxiliary_Sphere";
  if (latest == kOldWebMercatorLatestWkid) definition->name = "WGS_1984_Web_Mercator";
  reference.definition_ = std::move(definition);
  known.Add(wkid, reference);
  return S_OK;
}

HRESULT SpatialReference::FromWkt(std::string_view wkt, SpatialReference& reference) {
  static auto& known = *new KnownSystems<std::string>;
  const std::string text(wkt);
  if (known.Find(text, reference)) return S_OK;

  OGRSpatialReference system;
  if (system.importFromWkt(text.c_str()) != OGRERR_NONE || !(system.IsGeographic() || system.IsProjected())) {
    return Fail(E_INVALIDARG, "The text does not define a coordinate system.");
  }
  if (const int code = Identify(system); code != 0) {
    // A text that describes 3857 is thereby reported with `Wkid` 102100 and `LatestWkid` 3857.
    RETURN_IF_FAILED(FromWkid(code == kWebMercatorLatestWkid ? kWebMercatorWkid : code, reference));
  } else {
    reference.definition_ = Definition::Of(system);
  }
  known.Add(text, reference);
  return S_OK;
}

SpatialReference SpatialReference::Wgs84() {
  SpatialReference reference;
  // On failure the reference stays unknown.
  IgnoreFailure(FromWkid(kWgs84Wkid, reference));
  return reference;
}

SpatialReference SpatialReference::WebMercator() {
  SpatialReference reference;
  IgnoreFailure(FromWkid(kWebMercatorWkid, reference));
  return reference;
}

bool SpatialReference::IsGeographic() const { return definition_ && definition_->geographic; }
int SpatialReference::Wkid() const { return definition_ ? definition_->wkid : 0; }
int SpatialReference::LatestWkid() const { return definition_ ? definition_->latest_wkid : 0; }
std::string SpatialReference::Name() const { return definition_ ? definition_->name : "Unknown"; }
std::string SpatialReference::ToWkt() const { return definition_ ? definition_->wkt : ""; }
double SpatialReference::MetersPerUnit() const { return definition_ ? definition_->meters_per_unit : 1; }

Envelope SpatialReference::Domain() const {
  if (definition_ && definition_->domain) {
    const auto& [xmin, ymin, xmax, ymax] = *definition_->domain;
    return {xmin, ymin, xmax, ymax, *this};
  }
  // The reach is in the system's own units. Web Mercator in metres gets about 20037508 to each
  // side of its false origin; a system in feet of 0.3048 m gets about 65.7 million.
  const double reach = IsUnknown() ? kUnknownReach : IsGeographic() ? kGeographicReach : kHalfEquator / MetersPerUnit();
  const Point centre = definition_ ? definition_->false_origin : Point{};
  return {centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach, *this};
}

SpatialReference SpatialReference::WithDomain(const Envelope& domain) const {
  if (!definition_ || (domain.IsEmpty() && !definition_->domain)) return *this;
  // The copy keeps the codes and the WKT, so the result still equals the original: `operator==`
  // does not look at the domain.
  auto changed = std::make_shared<Definition>(*definition_);
  changed->domain.reset();
  if (!domain.IsEmpty()) changed->domain = std::array{domain.xmin, domain.ymin, domain.xmax, domain.ymax};
  SpatialReference reference;
  reference.definition_ = std::move(changed);
  return reference;
}

bool SpatialReference::HasDefaultDomain() const { return !definition_ || !definition_->domain; }

bool operator==(const SpatialReference& a, const SpatialReference& b) {
  // Also covers two unknown references, whose pointers are both null. A known and an unknown one
  // differ.
  if (a.definition_ == b.definition_) return true;
  return a.definition_ && b.definition_ && a.definition_->wkt == b.definition_->wkt;
}

}  // namespace zandrel
