/*
 * Answers questions about a cached service's configuration and rewrites its level range on the
 * server. A range update fetches the configuration, edits that copy in memory and hands it on to
 * be stored only when the edit changed something. Storing is a fixed sequence of stop, update and
 * start, in which the first failure ends the work. The two checks, for the service's file and for
 * the kind of tile store, change nothing on the server.
 */
#include "module/cache/cached_service.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel::ZandrelHelper {
namespace {

// Says whether anything changed. When one end of the range is missing, both are written.
bool StoreLevelRange(ServiceConfiguration& configuration, int min_level, int max_level) {
  // Decided before the loop, since writing "minLOD" in the first pass would otherwise hide that it
  // had been missing.
  const bool missing = configuration.Property("minLOD").empty() || configuration.Property("maxLOD").empty();
  bool changed = false;
  for (const auto& [property, level] : {std::pair{"minLOD", min_level}, std::pair{"maxLOD", max_level}}) {
    // The stored text is compared as a number. With 0 and 9 stored and 0 and 12 asked for, just
    // "maxLOD" is written; with "maxLOD" empty, "minLOD" is written again as well.
    if (!missing && ParseInteger(configuration.Property(property)) == level) continue;
    configuration.SetProperty(property, std::to_string(level));
    changed = true;
  }
  return changed;
}

}  // namespace

bool CheckServiceFileExists(const JsonObject& service, std::string& error) {
  const std::optional<JsonObject> properties = service["properties"].AsObject();
  if (!properties) {
    error = "Cannot get Server resource json properties.";
    return false;
  }
  // Stands after the check for properties, so an image service without them still fails, but one
  // without a path passes.
  if (EqualsNoCase(service["type"].Text(), "ImageServer")) return true;

  std::string path = (*properties)["filePath"].Text();
  if (path.empty()) path = (*properties)["path"].Text();
  if (path.empty()) {
    error = "Cannot find filePath property from service resource json properties.";
    return false;
  }
  // A file that is not there gives false with `error` untouched, which tells this case from a
  // resource that names no path.
  return FileSystemPath(path).Exists();
}

HRESULT ApplyServiceConfiguration(const ServerAdmin& admin, const ServiceConfiguration& configuration,
                                  IGPMessages& messages, bool keep_running) {
  const std::string name = configuration.Name();
  const std::string type = configuration.Type();
  // The HRESULT of the failed step is dropped here; callers get E_FAIL, and the message tells
  // which step it was.
  const auto report = [&](Message message) {
    messages.AddError(message, name, type);
    return E_FAIL;
  };
  if (!keep_running && FAILED(admin.StopConfiguration(name, type))) return report(Message::kCannotStopNamedService);
  if (FAILED(admin.UpdateConfiguration(configuration))) return report(Message::kCannotUpdateConfiguration);
  if (!keep_running && FAILED(admin.StartConfiguration(name, type))) return report(Message::kCannotStartNamedService);
  return S_OK;
}

HRESULT UpdateServiceMinMaxLOD(const ServerAdmin& admin, std::string_view name, std::string_view type, int min_level,
                               int max_level, IGPMessages& messages, bool keep_running) {
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(admin.GetConfiguration(name, type, configuration));
  // A configuration without a "properties" object has nowhere to keep the range, and that counts
  // as success.
  if (!configuration.Json()["properties"].AsObject()) return S_OK;
  // Leaving here spares a service whose range is already right the stop and restart.
  if (!StoreLevelRange(configuration, min_level, max_level)) return S_OK;
  return ApplyServiceConfiguration(admin, configuration, messages, keep_running);
}

bool UsesManagedTileStore(bool is_hosted_service, const DataStoreItem& store) {
  return is_hosted_service || store.Kind() == DataStoreKind::kCloudStore || store.Kind() == DataStoreKind::kObjectStore;
}

}  // namespace zandrel::ZandrelHelper
