#include "exports/class_table.h"

#include "analysis/available_fonts.h"
#include "caching/definition/convert_storage_format.h"
#include "caching/definition/create/create_cache.h"
#include "caching/definition/delete_cache.h"
#include "caching/definition/manage_scales.h"
#include "caching/definition/scheme/generate_tiling_scheme.h"
#include "caching/definition/tiles/manage_cache_tiles.h"
#include "caching/tiles/manage_tiles.h"
#include "caching/tiles/manage_tiles_worker.h"
#include "module/com/class_factory.h"
#include "module/server/gp_server_proxy_helper.h"
#include "portal/tools/download_portal_item_data.h"
#include "portal/tools/replace_web_layer.h"
#include "portal/tools/sign_in_to_portal.h"
#include "portal/tools/sign_out_from_portal.h"

namespace zandrel {
namespace {

template <class T>
ClassTableEntry Row() {
  return {T::kClass.clsid, T::kClass.name, MakeComObject<ClassFactory<T>>()};
}

}  // namespace

const std::vector<ClassTableEntry>& ClassTable() {
  static const std::vector<ClassTableEntry> table{
      // clang-format off
      Row<GPCreateMapServerCache>(),
      Row<GPManageMapServerCacheTiles>(),
      Row<GPDeleteMapServerCache>(),
      Row<GPGenerateMapServerCacheTilingScheme>(),
      Row<GPUpdateMapServerCacheScales>(),
      Row<GPConvertMapServerCacheStorageFormat>(),
      Row<GPServerCachingManageMapCacheTilesWorker>(),
      Row<GPServerCachingManageMapCacheTiles>(),
      Row<GPReplaceWebLayer>(),
      Row<GPKELMAvailableFonts>(),
      Row<GPSignInToPortal>(),
      Row<GPSignOutFromPortal>(),
      Row<GPDownloadPortalItemData>(),
      Row<GPServerProxyHelper>(),
      // clang-format on
  };
  return table;
}

}  // namespace zandrel
