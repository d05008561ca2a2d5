#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/framework/data/json.h"

namespace zandrel {

// The kinds of scene layer that a deployment tells apart, by the "layerType" of the layer's JSON, without regard to
// case; any other type is `kOther`.
enum class SceneLayerType { kOther, kGroup, kBuilding, kObject3D, kPoint, kPointCloud, kVoxel };

SceneLayerType ParseSceneLayerType(std::string_view text);

// What every deployment reads of the publish parameters and options, checked before anything is created.
struct DeploymentInputs {
  std::string item_id;
  std::string target_folder;
  std::string service_name;
};

// E_FAIL for a service without a name; E_INVALIDARG for options without "servicesPortalInfo", and for a service or
// folder name that is no plain name, which would lead out of the server's directories.
HRESULT ReadDeploymentInputs(const JsonObject& publish_parameters, const JsonObject* publish_options,
                             DeploymentInputs& inputs);

// What sets one layer's deployment apart: the one layer of a package, the root layer of a package of packages, or
// one of its sublayers. Each gets a database of its own, folders and a copy of its entries.
struct SceneLayerDeployment {
  // The "id" that names the layer's database; none: the publish parameters' own.
  std::optional<int> database_id;
  // A sublayer's database is named by the "id" of its JSON, read before the database is made, and its folders and
  // ".ssd" by its "name", read once the database is there. A named sublayer gets folders below the root service's and
  // no service of its own.
  bool sublayer = false;
  // The log lines before the folders are laid out, and before the service is created (none when empty).
  std::string_view laying_out_line;
  std::string_view service_line;
  // Copies the layer's entries into its database.
  std::function<HRESULT()> copy;
  // When given, runs once the entries are in; a failure takes the layer back.
  std::function<HRESULT()> hand_over;
};

}  // namespace zandrel
