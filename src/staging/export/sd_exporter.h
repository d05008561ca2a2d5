#pragma once

#include <optional>
#include <string>

#include "featureservices/exporters/exporter_base.h"
#include "platform/mapping/definitions/service_draft.h"

namespace zandrel {

// The base of the exporters that turn a running service back into a service definition: a draft around a copy of the
// service's configuration and a map document of the service, in the output folder, staged into a ".sd" beside it.
class SDExporter : public ExporterBase {
 public:
  SDExporter(ServerMsgMgr messages, ExportedService service, ServerAdmin admin, FileSystemPath output_folder);

  // Gives the path of the staged ".sd". The options are those of the export tool: "byRef", "reverseSwizzle" and
  // "portalInfo".
  virtual HRESULT ExportToServiceDefinition(const JsonObject& options, FileSystemPath& service_definition) = 0;

 protected:
  // The options' "byRef", or `default_value` when it is absent or null. A value that is no Boolean fails.
  HRESULT IsByRefExport(bool default_value, bool& by_reference) const;
  // Refuses a by-reference export of a service that holds its own copy of its data.
  HRESULT ValidateByRefExport(bool references_data) const;

  // A draft of kind 5 around an independent copy of the service's configuration, which `edit` may change.
  HRESULT CreateDraft(std::string_view folder, ServerType server_type, ServiceDraft& draft) const;
  // The draft's data, its runtime and its document; by value the definition takes a copy of the data.
  HRESULT SetDraftDataSource(ServiceDraft& draft, bool by_reference, const FileSystemPath& msd) const;
  // "<service name>.sddraft" in the output folder.
  HRESULT SaveDraft(const ServiceDraft& draft);
  HRESULT Stage(FileSystemPath& service_definition) const;

  FileSystemPath msd_path_;
  FileSystemPath draft_path_;
  std::string service_path_;  // "City/Roads"
  FileSystemPath output_folder_;
};

// A map service, or a feature service that is not hosted, through its map service: its published document, which
// the data store IDs of its connections may be turned back into real connections for.
class SDMapServiceExporter final : public SDExporter {
 public:
  using SDExporter::SDExporter;
  // Deletes the copy of the service's document.
  ~SDMapServiceExporter() override;

  HRESULT ExportToServiceDefinition(const JsonObject& options, FileSystemPath& service_definition) override;

 private:
  HRESULT CopyServiceDocument();
  // What publishing left beside the extracted document: whether the service's first database stayed in place.
  HRESULT ReadByReferenceFromManifest(bool& by_reference) const;
  HRESULT CreateMapDraft(bool by_reference, ServiceDraft& draft) const;
  // The tiling scheme of the service's cache; none when the cache has no folder of this service and map.
  HRESULT ReadCacheInfo(const FileSystemPath& cache_directory, std::optional<CacheInfo>& tiling) const;
};

// A hosted feature service: a document made from its description, always with a copy of its data. The definition is
// uploaded to the export item that the options' "portalInfo" names, as an item of type "Service Definition".
class SDHostedFeatureServiceExporter final : public SDExporter {
 public:
  using SDExporter::SDExporter;

  HRESULT ExportToServiceDefinition(const JsonObject& options, FileSystemPath& service_definition) override;

 private:
  HRESULT ConvertServiceToMsd();
};

}  // namespace zandrel
