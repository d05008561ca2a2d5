#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/property_set.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/catalog/metadata.h"
#include "platform/mapping/definitions/service_configuration.h"
#include "platform/tiles/scheme/cache_info.h"

// The manifest of a service: what a draft asks to publish, and what a service definition holds. Staging turns the one
// into the other; publishers, swizzlers and the upload read it. It is written as manifest.json and as manifest.xml,
// which hold the same content.
namespace zandrel {

enum class ManifestKind : int {
  kDraft = 1,         // Written by a publisher's client.
  kStaged = 3,        // In a service definition.
  kServiceDraft = 5,  // Written by the library itself, from a running service. It stages as kind 1 does.
};

// Which server a manifest is meant for.
enum class ServerType : int {
  kUnknown = -1,
  kServer = 0,         // A server that the draft names.
  kHostingServer = 1,  // The hosting server of a portal.
  kZds = 2,            // A relational feature service, written as a ".zds" file.
  kOnline = 3,         // The online service.
};

// How a draft's client calls for it, in the manifest's property "CallingContext": for a server, by the portal's
// publishing of an item on its hosting server, or for a publishing call.
enum class CallingContext : int { kUnknown = -1, kServer = 0, kPortal = 1, kPublishing = 2, kPublishingAsService = 3 };

// What every data element has.
struct DataElement {
  std::string id;
  std::string name;
  std::string catalog_path;     // Where the publisher has it.
  std::string relative_path;    // Its copy, below the staging folder; empty when it was not copied.
  std::string in_package_name;  // The name of the copy; the name when there is none.
  // Set by the publisher once the data was copied into the server's managed database: the path of that database, and
  // the element's name there (a database's display path, a dataset's unqualified name). Empty until then.
  std::string on_server_path;
  std::string on_server_name;
};

struct DatasetElement : DataElement {
  int type = 0;  // A dataset type code of the geodatabase: 5 a feature class, 10 a table.
};

// A workspace that the service uses.
struct DatabaseElement : DataElement {
  bool by_reference = true;    // The server reads it where it is; otherwise the definition holds a copy.
  std::string source_factory;  // The publisher's workspace factory, by ProgID.
  std::string source_connection_string;
  std::string target_factory;  // How the server opens it.
  std::string target_connection_string;
  std::string staged_factory;  // The factory of the copy; empty without one.
  std::vector<DatasetElement> datasets;

  // Whether it holds a dataset of this catalog path, in any case.
  bool HasDataset(std::string_view catalog_path) const;
};

// A file or a folder that the service uses.
struct FileElement : DataElement {
  bool not_staged = true;  // The definition holds no copy of it.
};

// The document that a service is published from.
struct ManifestResource {
  std::string name;  // That of the service's configuration.
  std::string document_id;
  std::string document_path;             // The source document.
  std::string map_uri;                   // The published map in the document.
  std::string in_package_path;           // The staged document, below the definition's root: "p310/roads.msd".
  std::vector<std::string> dataset_ids;  // Of the dataset elements that the document uses.
  std::string item;                      // What the publishing request says of its portal item.
  std::string on_server_path;            // Set by the publisher: where the server has the document.
};

// What a cached service's tiles are first made of, when the publish asks for an initial cache.
struct CachingInfo {
  std::vector<int> levels;  // Of the tiling scheme, in the order in which they are made.
  Envelope extent;          // The area to cache; empty for the whole of the cache's extent.
};

struct ServiceManifest {
  ManifestKind kind = ManifestKind::kDraft;
  ServerType server_type = ServerType::kServer;
  std::string id;
  std::string host_name;  // The machine that wrote it.
  bool by_reference = false;
  bool overwrite = false;  // An existing service of that name is replaced.
  bool keep_existing_cache = false;
  bool swizzle = true;  // The publisher points the service's connections at the server's data.
  PropertySet properties;
  std::optional<ItemInfo> item_info;
  std::optional<CacheInfo> tiling_scheme;  // With the cache's extent.
  std::optional<CachingInfo> caching_info;
  std::vector<ManifestResource> resources;
  std::vector<ServiceConfiguration> configurations;
  std::vector<DatabaseElement> databases;
  std::vector<FileElement> folders;
  std::vector<FileElement> files;

  // Null when there is none.
  ManifestResource* FirstResource() { return resources.empty() ? nullptr : &resources.front(); }
  const ManifestResource* FirstResource() const { return resources.empty() ? nullptr : &resources.front(); }
  ServiceConfiguration* FirstConfiguration() { return configurations.empty() ? nullptr : &configurations.front(); }
  const ServiceConfiguration* FirstConfiguration() const {
    return configurations.empty() ? nullptr : &configurations.front();
  }

  // The text of a property; empty when it is absent or not text.
  std::string TextProperty(std::string_view name) const {
    return properties[name].IsString() ? properties[name].Text() : "";
  }
};

// A new identifier for a data element: a GUID in braces.
std::string NewElementId();

inline constexpr char kManifestJsonFile[] = "manifest.json";
inline constexpr char kManifestXmlFile[] = "manifest.xml";

// The JSON form of docs/formats.md. Reading takes absent members as their defaults, and refuses members of the wrong
// kind with E_INVALIDARG.
JsonObject ToJson(const ServiceManifest& manifest);
HRESULT FromJson(const JsonObject& json, ServiceManifest& manifest);

// The XML form mirrors the JSON one member by member. Its namespace is that of the current staging version.
std::string ManifestToXml(const ServiceManifest& manifest);
HRESULT ManifestFromXml(std::string_view xml, ServiceManifest& manifest);

// Writes manifest.json and manifest.xml into a folder.
HRESULT WriteManifestFiles(const FileSystemPath& folder, const ServiceManifest& manifest);
// Reads either file, by its extension.
HRESULT ReadManifestFile(const FileSystemPath& path, ServiceManifest& manifest);

}  // namespace zandrel
