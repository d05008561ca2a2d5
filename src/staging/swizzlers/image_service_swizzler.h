#pragma once

#include "platform/framework/data/property_set.h"
#include "staging/swizzlers/swizzler_base.h"

namespace zandrel {

// Image services keep their data in configuration properties: the source raster (`Path`, or `Raster` in the database
// of `ConnectionString`), the elevation and reference image, raster types, templates and functions, and workspaces.
// Files that staging packed beside the service are listed in auxconfigfiles/auxfilesinfo.xml of the definition.
class ImageServiceSwizzler final : public SwizzlerBase, public ISwizzleService {
 public:
  using SwizzlerBase::SwizzlerBase;

  HRESULT Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) override;
  // The same as `Swizzle` without data-store IDs: the target is not used.
  HRESULT SwizzleWithByValueStore(ISDMapping& mapping, std::string_view target_connection_string) override;
  HRESULT Externalize(ServiceConfiguration& configuration, const JsonObject* options,
                      std::optional<JsonObject>* result) override;

  // What the image publisher calls on the configuration that it is about to create. The setting UseDSIDConnStrings
  // (1 by default) says whether registered databases go by data store ID.
  HRESULT SwizzleForPublishing(ISDMapping& mapping, ServiceConfiguration& configuration);

  // auxconfigfiles/auxfilesinfo.xml of the extracted definition. S_FALSE when it is not there.
  static HRESULT ReadAuxFilesInfo(const FileSystemPath& extracted_folder, PropertySet& description,
                                  FileSystemPath& path);

 private:
  enum class Mode { kSourceOnly, kPublishing };

  HRESULT SwizzleImageService(ISDMapping& mapping, ServiceConfiguration& configuration, Mode mode,
                              const SwizzleHelper& helper);
  HRESULT SwizzleConfigurationDataSource(ServiceConfiguration& configuration, const SwizzleHelper& helper);
  static HRESULT SwizzlePathProperty(ServiceConfiguration& configuration, std::string_view name, char separator,
                                     const SwizzleHelper& helper);
  static HRESULT RebaseAuxConfigProperty(ServiceConfiguration& configuration, const PropertySet& description,
                                         std::string_view name, const FileSystemPath& base_folder,
                                         const SwizzleHelper& helper);
  HRESULT Publish(ISDMapping& mapping, bool use_dsid_conn_strings, ServiceConfiguration* configuration, Mode mode);
};

}  // namespace zandrel
