#pragma once

#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "server/services/service.h"

// The services that a published service definition makes of data other than a map: a scene service's cache folder,
// a geodatabase, a locator and a toolbox. Each answers the REST resource of its service.
namespace zandrel::server {

// A property of the configuration in any case of its name ("FilePath", "filePath"); empty when absent. A path in the
// service's input folder, written as "${tolvarinput}/...", is resolved against `input_folder`.
std::string ConfigurationProperty(const Service& service, std::string_view name);
HRESULT ResolveInputPath(const FileSystemPath& input_folder, std::string_view value, FileSystemPath& path);

// `<cacheDir>/[<folder>/]<name>_SceneServer`, which holds the service's `sceneserver.json` and, for a service with a
// building layer, `sublayers/<id>/sceneserver.json` for each other layer. S_FALSE when the service has none.
HRESULT FindSceneCache(const Service& service, FileSystemPath& folder);
HRESULT DescribeSceneCache(const FileSystemPath& folder, JsonObject& description);
// The description of one layer: that of its sublayer folder, or else the layer of that ID in the service's.
HRESULT DescribeSceneCacheLayer(const FileSystemPath& folder, int layer_id, JsonObject& description);

// {"datasets": [{"name", "type"}]} of the geodatabase that "FilePath" or else "ConnectionString" names.
HRESULT DescribeGeodataService(const FileSystemPath& input_folder, const Service& service, JsonObject& description);

// The reference addresses that "path" names, or else the locator that "Locator" names in "LocatorWorkspacePath"; see
// geocode_service.h.
HRESULT DescribeGeocodeService(const FileSystemPath& input_folder, const Service& service, JsonObject& description);

// The toolbox of a GP service published from a definition: "Toolbox" in its configuration.
HRESULT OpenServiceToolbox(const FileSystemPath& input_folder, const Service& service, FileSystemPath& path,
                           Toolbox& toolbox);
HRESULT DescribeToolboxService(const Toolbox& toolbox, JsonObject& description);

}  // namespace zandrel::server
