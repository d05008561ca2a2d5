/*
 * Reads from a service draft what staging must know before it writes, and picks the version of the
 * service definition. `ReadDraftFacts` checks the manifest and gathers its facts into one
 * structure, with the text of the service type turned into a code. `ChooseStagingVersion` works
 * only on the inputs it is given: it takes a first version from the best source there is, then may
 * overrule it once, and returns both steps so that the log can show why.
 */
#include "staging/stage/draft_reading.h"

#include <algorithm>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/service_constants.h"
#include "platform/mapping/definitions/staging_version.h"

namespace zandrel::staging {
namespace {

using enum DraftPropertyGroup;

constexpr std::pair<std::string_view, ServiceType> kServiceTypes[] = {
    {"GeocodeServer", ServiceType::kGeocode},
    {"GeoDataServer", ServiceType::kGeoData},
    {"GeometryServer", ServiceType::kGeometry},
    {"GlobeServer", ServiceType::kGlobe},
    {"GPServer", ServiceType::kGP},
    {"ImageServer", ServiceType::kImage},
    {"MapServer", ServiceType::kMap},
    {"SearchServer", ServiceType::kSearch},
    {"FeatureServer", ServiceType::kFeature},
    {"QXServer", ServiceType::kQX},
    {"SceneServer", ServiceType::kScene},
    {"VectorTileServer", ServiceType::kVectorTile},
};

// The first staging version that portals below 5.2 cannot read from a hosting server.
constexpr std::string_view kFirstPortalOfVersion103 = "5.2";

// Takes the optional properties, none of which can fail the reading. A version that is no number
// leaves 0, which `ChooseStagingVersion` takes as none asked for, and any text but "TRUE", in
// whatever case, leaves the tiles uncooked.
void ReadManifestProperties(const ServiceManifest& manifest, DraftFacts& facts) {
  const PropertySet& properties = manifest.properties;
  if (const Variant& version = properties[ServiceConstants::c_serverRunTimeVersion]; version.IsNumber()) {
    facts.manifest_version = version.AsInt().value_or(0);
  }
  facts.portal_url = manifest.TextProperty(ServiceConstants::c_portalURL);
  facts.user_name = manifest.TextProperty(ServiceConstants::c_userName);
  facts.service_sub_type = manifest.TextProperty(ServiceConstants::c_serviceSubType);
  facts.cook_tiles_locally = EqualsNoCase(manifest.TextProperty(ServiceConstants::c_cookTilesLocally), "TRUE");
}

void ReadTarget(const ServiceDraft& draft, DraftFacts& facts) {
  const std::string portal_version = draft.TextProperty("PortalVersion", kManifest);
  const Variant& is_portal = draft.Property("IsPortal", kManifest);
  // The two count only together and only as texts. If either is missing, both stay unset, so a
  // reader of the facts never sees one without the other.
  if (draft.Property("PortalVersion", kManifest).IsString() && is_portal.IsString()) {
    facts.portal_version = portal_version;
    facts.is_portal = EqualsNoCase(is_portal.Text(), "true");
  }
  if (const Variant& version = draft.Property(ServiceConstants::c_tvxServerVersion, kManifest); version.IsString()) {
    facts.server_version = CreateSimpleVersion(version.Text());
  }
}

}  // namespace

std::optional<ServiceType> ServiceTypeFromText(std::string_view type, bool output_is_package) {
  for (const auto& [text, code] : kServiceTypes) {
    if (text != type) continue;
    // A feature service whose tiles are cooked into a package is staged as a vector tile service;
    // the flag changes no other type.
    return code == ServiceType::kFeature && output_is_package ? ServiceType::kVectorTile : code;
  }
  return std::nullopt;
}

HRESULT ReadDraftFacts(const ServiceDraft& draft, DraftFacts& facts) {
  const ServiceManifest& manifest = draft.Manifest();
  // Filled on the side and moved out at the end, so a draft that is refused leaves the caller's
  // `facts` untouched.
  DraftFacts read;
  if (const Variant& context = draft.Property("CallingContext", kManifest); context.IsNumber()) {
    read.calling_context = static_cast<CallingContext>(context.AsInt().value_or(-1));
  }
  ReadManifestProperties(manifest, read);
  if (manifest.kind != ManifestKind::kDraft && manifest.kind != ManifestKind::kServiceDraft) {
    return Fail(E_FAIL, "The manifest is of kind {}; a draft's is 1 or 5.", static_cast<int>(manifest.kind));
  }
  const ServiceConfiguration* configuration = manifest.FirstConfiguration();
  if (!configuration) return Fail(E_FAIL, "The draft has no service configuration.");
  const ManifestResource* resource = manifest.FirstResource();
  // A draft without a document passes; one with a document must name the same service in both
  // places.
  if (resource && resource->name != configuration->ServiceName()) {
    return Fail(E_FAIL, "The draft's document is for the service '{}', and its configuration for '{}'.", resource->name,
                configuration->ServiceName());
  }
  read.server_type = manifest.server_type;
  if (configuration->Type().empty()) return Fail(E_FAIL, "The draft's configuration has no type.");
  read.configuration_name = configuration->ServiceName();
  read.service_name = ServiceNameOf(manifest);
  // Needs `cook_tiles_locally`, so the manifest's properties must have been read before this.
  const std::optional<ServiceType> type = ServiceTypeFromText(configuration->Type(), read.cook_tiles_locally);
  if (!type) return Fail(E_FAIL, "The service type '{}' cannot be staged.", configuration->Type());
  read.service_type = *type;
  ReadTarget(draft, read);
  facts = std::move(read);
  return S_OK;
}

double CreateSimpleVersion(std::string_view text) {
  const std::vector<std::string> parts = Split(Trim(text), '.');
  if (parts.empty()) return 0;
  // "10.7.1" splits into "10", "7" and "1", and the first two are joined to "10.7", giving 10.7.
  // "11" has one part and gives 11. A text that does not parse gives 0.
  const std::string major_minor = parts.size() == 1 ? parts[0] : parts[0] + "." + parts[1];
  return ParseDouble(major_minor).value_or(0);
}

int ClampVersionToPortal(int version, std::string_view portal_version) {
  const std::optional<kelmTolvarVersion> portal = ServiceUtilities::TolvarVersionForPortal(portal_version);
  // Only ever lowers the version. A portal version that is not recognized leaves it as it is.
  return portal ? std::min(version, static_cast<int>(*portal)) : version;
}

std::vector<StagingVersionDecision> ChooseStagingVersion(const StagingVersionInputs& inputs) {
  std::vector<StagingVersionDecision> decisions;
  // The tool's parameter goes before the manifest's wish, and only without either does the kind of
  // service decide.
  if (inputs.parameter) {
    decisions.push_back({*inputs.parameter, StringId::kVersionFromParameter});
  } else if (inputs.manifest_version != 0) {
    decisions.push_back({inputs.manifest_version, StringId::kVersionFromManifest});
  } else {
    // The clamp starts from the version that a new tool holds, never from what an earlier run chose: a tool that
    // stages a second draft must stage it as it would the first. So an image service is staged in the first format
    // whatever its portal.
    const bool old_image_format =
        inputs.is_image_service &&
        ClampVersionToPortal(kelmTolvarVersion100, inputs.portal_version) < kelmTolvarVersion203;
    decisions.push_back(
        {old_image_format ? kelmTolvarVersion100 : kelmTolvarVersionCurrent, StringId::kVersionFromServiceType});
  }
  // At most one of the rules below applies, and the first that fits shuts out the rest: below 102
  // neither the tiles nor the portal matter. A decision is added only if it changes the version,
  // so the log shows no empty step.
  const int version = decisions.back().version;
  if (version < kelmTolvarVersion102) {
    if (version != kelmTolvarVersion100) {
      decisions.push_back({kelmTolvarVersion100, StringId::kVersionOverwrittenUnsupported});
    }
  } else if (inputs.cook_tiles_locally) {
    if (version != kelmTolvarVersionCurrent) {
      decisions.push_back({kelmTolvarVersionCurrent, StringId::kVersionOverwrittenForTiles});
    }
  } else if (inputs.server_type == ServerType::kHostingServer && !inputs.is_portal && version >= kelmTolvarVersion103 &&
             ServiceUtilities::LessThanVersion(inputs.portal_version, kFirstPortalOfVersion103)) {
    // For example, 103 asked for by the manifest, for a hosting server with `is_portal` false and
    // portal version "5.1", gives two decisions, 103 and then 102. With "5.2" the 103 stands.
    decisions.push_back({kelmTolvarVersion102, StringId::kVersionOverwrittenUnsupported});
  }
  return decisions;
}

}  // namespace zandrel::staging
