#pragma once

#include "platform/mapping/document/msd_editor.h"
#include "staging/swizzlers/swizzler_base.h"

namespace zandrel {

// The walk over a map service document: every map, every layer at any depth, every table, each re-pointed once.
class MsdSwizzlerBase : public SwizzlerBase {
 public:
  using SwizzlerBase::SwizzlerBase;

 protected:
  HRESULT SwizzleMSDWithByRefStores(const FileSystemPath& msd, const SwizzleHelper& helper);
  HRESULT SwizzleMapLayersWithByRefStores(MsdEditor& editor, std::string_view frame, const SwizzleHelper& helper);
  HRESULT SwizzleMapTablesWithByRefStores(MsdEditor& editor, std::string_view frame, const SwizzleHelper& helper);
  HRESULT SwizzleMapLayerWithByRefStores(MsdEditor& editor, const std::string& id, const SwizzleHelper& helper);
  HRESULT SwizzleMapLayerSingleConnStringByRefStores(MsdEditor& editor, const std::string& id,
                                                     const SwizzleHelper& helper);
  // A layer over several workspaces, and one over the rasters of a raster function: each source is re-pointed.
  HRESULT SwizzleMapLayerMultipleConnStringsWithByRefStores(MsdEditor& editor, const std::string& id,
                                                            const SwizzleHelper& helper);
  HRESULT SwizzleFunctionRasterWithByRefStores(MsdEditor& editor, const std::string& id, const SwizzleHelper& helper);
  // The shared part of the externalizing of map and scene services.
  HRESULT ExternalizeDocument(ServiceConfiguration& configuration, const FileSystemPath& msd, bool fix_workspaces,
                              std::optional<JsonObject>* result);

  ISDMapping* mapping_ = nullptr;  // Only while a publishing walk runs.

 private:
  HRESULT SwizzleSource(MsdEditor& editor, const std::string& id, bool is_table, const SwizzleHelper& helper);

  // The sources of a layer, each as it is to point: swizzled, or as it was.
  struct SwizzledSources {
    std::vector<std::string> connections;
    std::vector<std::string> types;
    int count = 0;            // That changed.
    bool file_share = false;  // One that changed lies in a registered folder.
  };
  static HRESULT SwizzleSources(MsdEditor& editor, const std::string& id, const SwizzleHelper& helper,
                                SwizzledSources& swizzled);
};

// Map and feature services.
class MapServiceSwizzler final : public MsdSwizzlerBase, public ISwizzleService {
 public:
  using MsdSwizzlerBase::MsdSwizzlerBase;

  HRESULT Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) override;
  HRESULT SwizzleWithByValueStore(ISDMapping& mapping, std::string_view target_connection_string) override;
  HRESULT Externalize(ServiceConfiguration& configuration, const JsonObject* options,
                      std::optional<JsonObject>* result) override;

  // For a bulk publish whose stores are replicated, and one that goes to a single store.
  void SetUseServerConnStringToMatch(bool use) { use_server_conn_string_to_match_ = use; }
  void SetBulkPubDatastoreId(std::string id) { bulk_pub_datastore_id_ = std::move(id); }

  // Re-points the workspaces of dynamic layers. S_FALSE when the service has none.
  static HRESULT FixDynamicWorkspaces(ServiceConfiguration& configuration, const SwizzleHelper& helper);
  // The file name of the database of a layer's connection.
  static HRESULT GetDatabaseName(std::string_view factory_type, std::string_view connection_string, std::string& name);

 private:
  HRESULT SwizzleMsdWithByValueStore(ISDMapping& mapping, const FileSystemPath& msd, std::string_view target);
  HRESULT SwizzleMsdLayerWithCDWStore(ISDMapping& mapping, MsdEditor& editor, const std::string& id,
                                      std::string_view target);
  HRESULT GetOnServerName(ISDMapping& mapping, MsdEditor& editor, const std::string& id, bool is_table,
                          std::string& name);

  bool use_server_conn_string_to_match_ = false;
  std::string bulk_pub_datastore_id_;
};

// Scene services keep their layers in a map document beside their file; only externalizing applies to them.
class SceneServiceSwizzler final : public MsdSwizzlerBase, public ISwizzleService {
 public:
  using MsdSwizzlerBase::MsdSwizzlerBase;

  HRESULT Swizzle(ISDMapping&, bool) override { return E_NOTIMPL; }
  HRESULT SwizzleWithByValueStore(ISDMapping&, std::string_view) override { return E_NOTIMPL; }
  HRESULT Externalize(ServiceConfiguration& configuration, const JsonObject* options,
                      std::optional<JsonObject>* result) override;
};

}  // namespace zandrel
