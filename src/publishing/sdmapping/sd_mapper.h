#pragma once

#include <string>
#include <string_view>

#include "module/com/object.h"
#include "platform/mapping/definitions/sd_mapping.h"

namespace zandrel {

// Builds the mapping tree of a service definition that has just been extracted.
struct ISDMapper : IUnknown {
  static constexpr GUID kIid = "{A52D2E6C-10E2-4561-828B-2EC8AA0DE946}"_guid;

  // Every database that the definition holds a copy of gets a mapping, with a mapping for each of its datasets as
  // found in the extracted copy; then the configuration and the document are mapped. `delete_by_value` marks the
  // copies for `DeleteByValueGdbs`: a publisher passes true when it copies the data into a managed database. The
  // manifest is lent for the life of the tree. `mapping` is null unless the call succeeds.
  virtual HRESULT GenerateSDMapping(ServiceManifest* manifest, std::string_view extracted_folder,
                                    const PropertySet* server_connection, bool delete_by_value,
                                    ComPtr<ISDMapping>& mapping) = 0;

 protected:
  ~ISDMapper() = default;
};

class SDMapper final : public kelm::Object<ISDMapper> {
 public:
  static constexpr ClassInfo kClass{"SDMapper", "{7E271825-7FE7-4D7E-96FC-6CC771D8A48C}"_guid, true};

  explicit SDMapper(IUnknown* outer) : Object(outer, kClass) {}

  HRESULT GenerateSDMapping(ServiceManifest* manifest, std::string_view extracted_folder,
                            const PropertySet* server_connection, bool delete_by_value,
                            ComPtr<ISDMapping>& mapping) override;

 private:
  HRESULT Generate(ServiceManifest& manifest, const PropertySet& server_connection);
  HRESULT AddDatabaseMapping(DatabaseElement& database);
  HRESULT GetExtractedWorkspace(const DatabaseElement& database, WorkspacePtr& workspace);
  HRESULT AddDatasetMapping(ISDDatabaseMapping& database_mapping, ISDDatabaseMappingImpl& database_impl,
                            Workspace& workspace, DatasetElement& dataset);
  HRESULT CorrectSqliteDatasetName(Workspace& workspace, const DatasetElement& dataset, std::string& name);
  HRESULT AddConfigurationMapping(ServiceConfiguration& configuration);
  HRESULT AddResourceMapping(ManifestResource& resource);
  void Clear();

  FileSystemPath extracted_folder_;
  ServiceManifest* manifest_ = nullptr;
  ComPtr<ISDMapping> sd_mapping_;
  bool delete_by_value_ = false;
};

}  // namespace zandrel
