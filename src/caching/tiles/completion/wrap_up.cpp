/*
 * Makes the results of a finished run visible to the service. For a cache in a store, the staged
 * files go up first and the server's REST cache is cleared. After that the range of levels is
 * queried from the cache itself, and is written both to the service's configuration and to its
 * mapserver.json. No failure reaches the caller; the steps that follow run regardless.
 */
#include "caching/tiles/completion/wrap_up.h"

#include "module/cache/cached_service.h"
#include "platform/com/error_info.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"GPServerCachingManageMapCacheTiles::CommonWrapUpTasks", kMasterCodes};
constexpr LogCode kLevelRangeNotWritten{25503};

void PublishCloudChanges(TileJobContext& context) {
  context.status_tables.DisconnectWorkspace();
  if (const HRESULT hr = context.service.UploadStagedFiles(kCacheJobLog); FAILED(hr)) {
    context.messages.AddError(Message::kCloudStoreFailed, DescribeFailure(hr));
  }

  if (!context.service.IsTarrowind() && FAILED(context.service.Admin().ClearRestCache())) {
    const std::string text = "Failed to clear REST cache on server.";
    kLog.Warning("{}", text);
    context.messages.Add({GPMessageType::kWarning, static_cast<int>(Message::kCacheToolFailed), text});
  }
}

}  // namespace

void CommonWrapUpTasks(TileJobContext& context) {
  const ServiceCache& service = context.service;
  if (service.IsCloudStore()) PublishCloudChanges(context);

  int min_level = -1;
  int max_level = -1;
  IgnoreFailure(service.QueryLevelRange(min_level, max_level));
  kLog.Detail("Service's computed effectiveMinLOD: {}, effectiMaxLOD: {}", min_level, max_level);
  // The starting values of -1 also end the work here when the query fails without setting them, so
  // the configured range is left as it was. A cache with levels 3 to 12 goes on with 3 and 12.
  if (min_level < 0 || max_level < 0) return;

  kLog.Detail("Calling stop, update and start configuration to relfect min max lod change.");
  IgnoreFailure(ZandrelHelper::UpdateServiceMinMaxLOD(service.Admin(), service.Name().name, service.Name().type,
                                                      min_level, max_level, context.messages, service.IsTarrowind()));
  // A folder without mapserver.json gives S_FALSE, which is no failure, so it brings no warning.
  if (FAILED(UpdateMapServerJsonLODs(service.ServiceFolder(), min_level, max_level))) {
    kLog.LogMessage(LogLevel::kWarning, kLevelRangeNotWritten,
                    FormatString(StringId::kCannotUpdateLodRange, min_level, max_level));
  }
}

HRESULT UpdateMapServerJsonLODs(const FileSystemPath& folder, int min_level, int max_level) {
  const FileSystemPath file = folder / "mapserver.json";
  if (!file.Exists()) return S_FALSE;

  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(file, json));
  std::optional<JsonObject> contents = json["contents"].AsObject();
  if (!contents) return Fail(E_FAIL, "'{}' has no contents.", file.Text());
  // The range is set through `contents`, but it is `json` that is written below: the code relies
  // on the one referring into the other.
  contents->Set("minLOD", min_level);
  contents->Set("maxLOD", max_level);
  return file.Write(json.ToString());
}

}  // namespace zandrel
