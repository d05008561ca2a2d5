#include "caching/exportimport/import/import_worker_options.h"

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"

namespace zandrel {

std::string ImportWorkerOptions::ToText() const {
  JsonObject json{{"cachePath", cache_path}, {"isCloudStore", is_cloud_store}};
  if (!is_cloud_store) return json.ToString();

  json.Set("localStagedSchemaPath", local_staged_schema_path);
  json.Set("isMapServer", is_map_server);
  json.Set("serviceName", service_name);
  if (is_map_server) {
    json.Set("dataFrameName", data_frame_name);
  } else {
    json.Set("imageServiceFolder", image_service_folder);
  }
  json.Set("levelCacheFolder", level_cache_folder);
  json.Set("bundleName", bundle_name);
  return json.ToString();
}

HRESULT ImportWorkerOptions::Parse(std::string_view text, ImportWorkerOptions& options) {
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::Parse(text, json));
  options = {.is_cloud_store = json["isCloudStore"].AsBool().value_or(false),
             .cache_path = json["cachePath"].Text(),
             .is_map_server = json["isMapServer"].AsBool().value_or(true),
             .local_staged_schema_path = json["localStagedSchemaPath"].Text(),
             .service_name = json["serviceName"].Text(),
             .data_frame_name = json["dataFrameName"].Text(),
             .image_service_folder = json["imageServiceFolder"].Text(),
             .level_cache_folder = json["levelCacheFolder"].Text(),
             .bundle_name = json["bundleName"].Text()};
  return S_OK;
}

}  // namespace zandrel
