#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapping/definitions/service_draft.h"
#include "resources/string_table.h"

// What staging learns from a draft before it writes anything: the kind of service, where it goes, and the version of
// the service definition to write.
namespace zandrel::staging {

enum class ServiceType {
  kUnknown = -1,
  kGeocode = 0,
  kGeoData = 1,
  kGeometry = 2,
  kGlobe = 3,
  kGP = 4,
  kImage = 5,
  kMap = 6,
  kSearch = 7,
  kFeature = 8,
  kQX = 9,
  kScene = 10,
  kVectorTile = 11,  // Also a feature service whose draft makes a package.
};

// The type of a configuration, matched exactly: "MapServer". None for another text.
std::optional<ServiceType> ServiceTypeFromText(std::string_view type, bool output_is_package);

// What the draft's manifest says, checked.
struct DraftFacts {
  CallingContext calling_context = CallingContext::kUnknown;
  int manifest_version = 0;  // The staging version that the manifest asks for; 0 for none.
  std::string portal_url;    // Of the manifest.
  std::string user_name;
  std::string service_sub_type;
  bool cook_tiles_locally = false;
  ServerType server_type = ServerType::kUnknown;
  ServiceType service_type = ServiceType::kUnknown;
  std::string configuration_name;
  std::string service_name;
  std::optional<std::string> portal_version;  // From the draft, when it says.
  std::optional<bool> is_portal;
  double server_version = 0;  // Of the target server; 0 when the draft does not say.
};

// E_FAIL, with a description, for a manifest that cannot be staged: a kind other than 1 or 5, no configuration, a
// first resource that names another service, or a type that is empty or unknown.
HRESULT ReadDraftFacts(const ServiceDraft& draft, DraftFacts& facts);

// "10.7.1" as 10.7: a release as a number, of its first two parts. 0 for a text that is none.
double CreateSimpleVersion(std::string_view text);

// The staging version that a portal can read, starting from `version`.
int ClampVersionToPortal(int version, std::string_view portal_version);

struct StagingVersionInputs {
  std::optional<int> parameter;  // The tool's `staging_version`.
  int manifest_version = 0;
  bool is_image_service = false;
  std::string portal_version;
  bool is_portal = false;
  ServerType server_type = ServerType::kServer;
  bool cook_tiles_locally = false;
};

// Each decision, with its reason, for the log; the last is the version to write.
struct StagingVersionDecision {
  int version;
  StringId source;
};
std::vector<StagingVersionDecision> ChooseStagingVersion(const StagingVersionInputs& inputs);

}  // namespace zandrel::staging
