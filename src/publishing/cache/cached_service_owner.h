#pragma once

#include <string>
#include <string_view>

#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/definitions/sd_mapping.h"

namespace zandrel {

// What the cache helper of a cached service needs of the publisher that embeds it, for the publish under way.
class CachedServiceOwner {
 public:
  virtual ~CachedServiceOwner() = default;

  virtual const ServerAdmin& Admin() const = 0;
  virtual const ServerMsgMgr& MessageManager() const = 0;
  virtual ServiceManifest& Manifest() = 0;
  // The configuration that the service will be created with: the helper reads and sets its properties.
  virtual ServiceConfiguration& Configuration() = 0;
  // The service's folder ("" or "/" for the root), name and type.
  virtual std::string ServiceFolder() { return Configuration().Folder(); }
  virtual std::string ServiceName() { return Configuration().ServiceName(); }
  virtual std::string ServiceType() { return Configuration().Type(); }
  // The definition as it was extracted on the server; null until then.
  virtual ISDMapping* Mapping() = 0;
  // A folder of the run's own, for staging.
  virtual FileSystemPath ScratchFolder() const = 0;

  virtual bool IsTarrowind() const = 0;
  // The publish replaces a service of the same name and type.
  virtual bool ReplacesExistingService() const = 0;
  // Of the publish options.
  virtual bool BuildInitialCache() const = 0;
  virtual bool PublishedThroughPortal() const = 0;
  // Only a map publisher says these: the definition is that of a feature service, and it goes to the relational
  // back end.
  virtual bool IsFeatureService() const { return false; }
  virtual bool OutputIsZds() const { return false; }

  // Makes the configuration's directory property one that the server has, or gives it the server's default;
  // `used_default` says which. Fails when the server has no directory of that kind.
  virtual HRESULT CheckServerFolder(std::string_view property, std::string_view virtual_property,
                                    bool& used_default) = 0;
  // Puts a file into the service's item information, in `folder`, once the service exists.
  virtual HRESULT AdminUpload(const FileSystemPath& file, std::string_view folder) = 0;
};

}  // namespace zandrel
