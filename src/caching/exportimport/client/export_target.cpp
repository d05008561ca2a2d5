/*
 * Works out where an export lands and whether that place is free, and keeps the storage format and
 * the overwrite switch in step with the type of export. The paths derive from one folder name
 * below the target: a cache is that folder, its configuration file marks an existing cache, and a
 * package has the same name plus an extension. In a validation the format may come from the
 * service's cache, then from the type of export, and last from a cache in the target, which wins.
 * The functions keep no state of their own; results go into the parameter values and messages.
 */
#include "caching/exportimport/client/export_target.h"

#include <algorithm>

#include "caching/exportimport/client/scheme_comparison.h"
#include "caching/jobs/service/service_name.h"
#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

using namespace ExportIndex;

constexpr char kCompactV2[] = "COMPACT_V2";
constexpr char kCompact[] = "COMPACT";
constexpr char kExploded[] = "EXPLODED";

// The server names it after the map, or after a service that has none.
FileSystemPath TargetCacheFolder(IArray& values, const TransferService& service) {
  const std::string map = service.running.DefaultMapName();
  const FileSystemPath target = GetTextValue(values, kTarget);
  // This name has to agree with the one the server picks, because the checks for existing files
  // and the reported output path rest on it.
  return target / (FileSystemPath::IsPlainName(map) ? map : ServiceName{service.name, service.type}.FlatName());
}

FileSystemPath TargetConfiguration(IArray& values, const TransferService& service) {
  return TargetCacheFolder(values, service) / CacheUtils::kConfigurationFile;
}

// A message that belongs to no parameter does not match any index.
bool HasErrorOn(const IGPMessages& messages, int index) {
  return std::ranges::any_of(messages.All(),
                             [&](const GPMessage& message) { return message.parameter == index && message.IsError(); });
}

// What it finds goes into the messages while the result stays S_OK. It fails only when the
// service's own cache cannot be described.
HRESULT CheckExistingCache(IArray& values, const TransferService& service, IGPMessages& messages) {
  CacheInfo own;
  CacheInfo existing;
  RETURN_IF_FAILED(service.running.GetCacheInfo(own));
  if (SUCCEEDED(CacheUtils::ReadCacheConfiguration(TargetConfiguration(values, service), existing))) {
    if (auto difference = CompareCacheSchemes(own, existing, GetDoubleList(values, kScales), kTarget)) {
      messages.Add(std::move(*difference));
      return S_OK;
    }
  }
  // A failed read of the configuration may have left error info behind, which must not accompany
  // the S_OK below.
  ClearErrorInfo();

  if (GetBooleanValue(values, kCopyData).value_or(false)) {
    // Downloaded bundles would replace those of the cache, with all their other tiles.
    SetBadParameter(messages, kTarget, Message::kCannotDownloadIntoCache);
  } else {
    SetWarningParameter(messages, kTarget, Message::kTargetCacheExists);
  }
  return S_OK;
}

}  // namespace

std::optional<ExportType> GetExportType(IArray& values) {
  const std::string type = GetTextValue(values, kExportType);
  if (EqualsNoCase(type, "CACHE_DATASET")) return ExportType::kCacheDataset;
  if (EqualsNoCase(type, "TILE_PACKAGE")) return ExportType::kTilePackage;
  return std::nullopt;
}

// The extension is appended, not swapped, so a dot in the name survives: a folder Roads.2020 gives
// Roads.2020.tpkx for COMPACT_V2 and Roads.2020.tpk for another format.
FileSystemPath ExportedPath(IArray& values, const TransferService& service) {
  FileSystemPath folder = TargetCacheFolder(values, service);
  if (GetExportType(values) != ExportType::kTilePackage) return folder;
  return folder.Text() + (EqualsNoCase(GetTextValue(values, kStorageFormat), kCompactV2) ? ".tpkx" : ".tpk");
}

// A tile package on a server without COMPACT_V2 leaves COMPACT as the only choice, while a cache
// dataset on a server with it offers all three formats.
void SetStorageFormatDomain(IArray& values, ExportType type, bool server_has_compact_v2) {
  std::vector<std::string> formats;
  if (server_has_compact_v2) formats.emplace_back(kCompactV2);
  formats.emplace_back(kCompact);
  if (type == ExportType::kCacheDataset) formats.emplace_back(kExploded);
  PutDomain(values, kStorageFormat, MakeValueListDomain(formats));
}

void ProposeStorageFormat(IArray& values, const CacheInfo& cache) {
  if (GetAltered(values, kStorageFormat)) return;
  // Proposes COMPACT or EXPLODED only. COMPACT_V2 is not offered by every server, so it is left to
  // the user or to a cache in the target.
  SetValue(values, kStorageFormat, cache.storage.IsCompact() ? kCompact : kExploded);
}

HRESULT ApplyExportCacheType(IArray& values, const ServerConnection& server) {
  const std::optional<ExportType> type = GetExportType(values);
  if (!type) return E_FAIL;

  if (type == ExportType::kTilePackage) {
    // An untouched format may still be EXPLODED from the service's cache, which the domain of a
    // package lacks.
    if (!GetAltered(values, kStorageFormat)) SetValue(values, kStorageFormat, kCompact);
    // A package is always new, so there is nothing to overwrite.
    if (GetParameter(values, kOverwrite).Info().enabled && !GetAltered(values, kOverwrite)) {
      SetValue(values, kOverwrite, false);
    }
    EnableParameter(values, kOverwrite, false);
  }
  // MatchTargetCacheStorageFormat may have disabled the format in an earlier validation, for a
  // target that has changed since.
  EnableParameter(values, kStorageFormat, true);
  SetStorageFormatDomain(values, *type, ZandrelHelper::IsServerAtLeast(server, {}, ZandrelHelper::VersionOf::kServer));
  return S_OK;
}

bool MatchTargetCacheStorageFormat(IArray& values, const TransferService& service) {
  const PreservedErrorInfo preserved;
  CacheInfo existing;
  if (!HasValue(values, kTarget) ||
      FAILED(CacheUtils::ReadCacheConfiguration(TargetConfiguration(values, service), existing))) {
    return false;
  }
  // COMPACT_V2 is tested first, because IsCompact alone does not tell which compact format it is.
  const std::string format = existing.storage.format == StorageFormat::kCompactV2 ? kCompactV2
                             : existing.storage.IsCompact()                       ? kCompact
                                                                                  : kExploded;
  // Must be worked out before SetValue replaces the user's text. With COMPACT in the target, a
  // chosen EXPLODED gives true, while "compact" gives false because case is ignored.
  const bool overrules =
      GetAltered(values, kStorageFormat) && !EqualsNoCase(GetTextValue(values, kStorageFormat), format);
  SetValue(values, kStorageFormat, format);
  EnableParameter(values, kStorageFormat, false);
  return overrules;
}

HRESULT CheckExportTarget(IArray& values, const TransferService& service, IGPMessages& messages) {
  if (!HasValue(values, kTarget)) return S_OK;
  if (HasErrorOn(messages, kTarget)) {
    SetBadParameter(messages, kTarget, Message::kCacheNotFoundLocally);
  } else if (GetExportType(values) == ExportType::kCacheDataset) {
    if (TargetConfiguration(values, service).Exists()) return CheckExistingCache(values, service, messages);
  } else if (TargetCacheFolder(values, service).Exists()) {
    SetBadParameter(messages, kTarget, Message::kTargetCacheExists);
  } else if (ExportedPath(values, service).Exists()) {
    SetBadParameter(messages, kTarget, Message::kPackageExists);
  }
  return S_OK;
}

}  // namespace zandrel
