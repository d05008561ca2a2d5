#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/admin/server_admin.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/data_store_helper.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel {

// Who asks for a publish, as the server that runs it knows them: inside a server job the one who submitted it, and
// otherwise whoever is signed in.
struct Publisher {
  std::string name;
  bool is_administrator = false;

  static HRESULT Identify(const ServerConnection& server, Publisher& publisher);
};

// What a publisher who is not an administrator may have a service read by reference: data in a data store that an
// administrator registered with the server, and no other. The managed database is not such a store: its tables belong
// to their hosted services, so a user reaches only those of the hosted services that the user owns, as a service
// derived from one of them does. What a definition brings along (its documents, data copied by value) is the
// publisher's own. What the manifest says of its databases is taken for nothing: the documents are checked for what
// they name, since that is what the service reads.
//
// Every check gives E_ACCESSDENIED with a message that names the path and how to mend it.
class PublisherRights {
 public:
  // Reads the server's registered stores and the managed tables of the publisher's hosted services.
  HRESULT Load(const ServerAdmin& admin, const Publisher& publisher);

  // The databases, files and folders that the manifest names by reference.
  HRESULT CheckManifest(const ServiceManifest& manifest) const;
  // A data connection of a document; `brought` is where the definition's own files lie.
  HRESULT CheckConnection(const FileSystemPath& path, std::string_view connection_string, std::string_view dataset,
                          const FileSystemPath& brought) const;
  // Each layer and table of a map document, at any depth.
  HRESULT CheckDocument(const MapDocument& document, const FileSystemPath& brought) const;
  // A scene document (".ssd"): {"layers": [{"dataConnection": {"connectionString", "dataset"}}]}.
  HRESULT CheckSceneDocument(const FileSystemPath& file, const FileSystemPath& brought) const;
  // A VRT (".vrt"), which reads the rasters that it names: each is a plain path, inside what the definition brings or
  // a registered store.
  HRESULT CheckVrt(const FileSystemPath& file, const FileSystemPath& brought) const;
  // A file that GDAL opens as a raster or a data source: of a format that reads only its own file, or a VRT, whose
  // sources are checked in turn. A format that names other files or URLs (a service description, a raster whose data
  // file lies elsewhere) reads what was never checked, and is refused.
  HRESULT CheckFormat(const FileSystemPath& file, const FileSystemPath& brought) const;
  // A toolbox file (".tbx"): the defaults of its tools that name data.
  HRESULT CheckToolbox(const FileSystemPath& file, const FileSystemPath& brought) const;
  // A path of the configuration that names data: in a registered folder, or in the service's input.
  HRESULT CheckDataPath(std::string_view property, std::string_view text) const;
  // Whether the publisher may replace the service `existing`: an administrator any, a user only one whose portal items
  // are all that user's. With `overwritten_item`, the item that an overwrite through the portal names, the service must
  // be that item's. E_ACCESSDENIED with the reason otherwise.
  static HRESULT CheckMayReplace(const ServerAdmin& admin, const Publisher& publisher,
                                 const ServiceConfiguration& existing, std::string_view overwritten_item);
  // Whether the publisher may make a service of `type` named `name` in `folder` (empty for the root): an administrator
  // anywhere, a user in no folder that holds the server's own services, and under no name that a service of another
  // type holds unless that service is the user's, as CheckMayReplace finds it. A service of the same type is that
  // check's. E_ACCESSDENIED with the reason otherwise.
  static HRESULT CheckMayTakeName(const ServerAdmin& admin, const Publisher& publisher, std::string_view folder,
                                  std::string_view name, std::string_view type);
  // A directory property must name one of `directories` of the server.
  static HRESULT CheckServerDirectory(std::string_view property, std::string_view path,
                                      const std::vector<ServerDirectory>& directories);

 private:
  HRESULT LoadStores(const ServerAdmin& admin);
  HRESULT LoadOwnManagedTables(const ServerAdmin& admin, const Publisher& publisher);
  // Those of the item, when it is that of a hosted feature service.
  void AddOwnManagedTables(const ServerAdmin& admin, const JsonValue& item);
  // The managed database, or another registered store, that holds the place; empty when none does.
  std::string StoreOf(const WorkspaceLocation& place) const;

  std::vector<RegisteredDataStore> databases_;
  std::vector<RegisteredDataStore> folders_;
  std::string managed_id_;
  std::set<std::string, LessNoCase> own_managed_tables_;  // Unqualified names.
  mutable int vrt_depth_ = 0;                             // Of VRTs that name VRTs, so that a loop ends.
};

}  // namespace zandrel
