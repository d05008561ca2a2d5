#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/portal_file_handler.h"
#include "handlers/scene/scene_layer_deployment.h"
#include "handlers/scene/slpk_reader.h"
#include "platform/client/docdb/couch_db_client.h"

namespace zandrel {

// Rewrites a text into a valid database name of the document store: lower case; letters, digits and "$()+-/" kept,
// anything else "_"; a leading "_" or digit becomes "a".
void SanitizeCouchDBName(std::string& name);

// A version text such as "1.9" as a number; 0 for one that is none.
float SceneVersionNumber(const std::string& text);

// Where an entry of a scene layer package goes in the layer's database.
struct SceneEntryTarget {
  enum class Kind { kSkip, kDocument, kAttachment };
  Kind kind = Kind::kSkip;
  bool inflate = false;
  std::string document;
  std::string attachment;
  std::string content_type;
  bool ignore_failure = false;  // A write that fails is no failure of the copy.
};

// What the mapping of a layer's entries depends on: a point cloud's go to other documents, and the textures of a
// current layer (I3S 1.9 or later) are stored with their content types.
struct SceneLayerTraits {
  bool point_cloud = false;
  bool current = false;
};

// The mapping of a mesh, point or point-cloud layer: `name` is the entry's name with "\" between folders. The scene
// service finds its resources by these ids. For a sublayer of a package of packages `prefix` is its folder
// ("sublayers\2\"), which the entry lies in: the rules look at the whole name, the ids at what follows the prefix.
SceneEntryTarget MapSceneEntry(std::string_view name, SceneLayerTraits layer, std::string_view prefix = {});
// The mapping of a voxel layer.
SceneEntryTarget MapVoxelEntry(std::string_view path);

// Deletes the database of a deployment that did not get through, unless it was committed.
class AutoDelCouchDB {
 public:
  AutoDelCouchDB(std::string name, CouchDBClient* client, const ServerMsgMgr* messages)
      : name_(std::move(name)), client_(client), messages_(messages) {}
  AutoDelCouchDB(const AutoDelCouchDB&) = delete;
  AutoDelCouchDB& operator=(const AutoDelCouchDB&) = delete;
  ~AutoDelCouchDB();

  void Commit() {
    committed_ = true;
    name_.clear();
    client_ = nullptr;
  }

 private:
  std::string name_;
  bool committed_ = false;
  CouchDBClient* client_;
  const ServerMsgMgr* messages_;
};

// What a deployment made on the server besides its database: the service and the folders. A deployment that fails
// removes them again, so that the name stays free and nothing points at a database that is gone.
struct SceneDeploymentArtifacts {
  std::vector<FileSystemPath> created_folders;  // Outermost first.
  std::string service_folder;
  std::string service_name;  // Empty until this run created the service.
};

// The base of the handlers that deploy a scene layer package into a database of the server's managed document store:
// one database per layer, read by a SceneServer service whose folders hold its description.
class ScenePackageHandlerBase : public PortalFileHandler {
 public:
  ScenePackageHandlerBase(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server);
  ~ScenePackageHandlerBase() override;

  HRESULT Analyze(const JsonObject&, const std::optional<PropertySet>&, JsonObject&) override { return E_NOTIMPL; }
  HRESULT Generate(const JsonObject&, const std::optional<PropertySet>&, std::string&) override { return E_NOTIMPL; }
  HRESULT Publish(const JsonObject&, const std::optional<PropertySet>&, JsonObject*, std::string&) override {
    return E_NOTIMPL;
  }
  HRESULT DoDeployPackage(const JsonObject&, const std::optional<PropertySet>&, JsonObject*, std::string&) override {
    return E_NOTIMPL;
  }
  HRESULT CustomizeServiceDraft(ServiceDraft&) override { return S_OK; }

  // Takes the manager's item, data file and reader.
  virtual HRESULT InitFromManager(ScenePackageHandlerBase& manager);

  // Connects, checks that the store may be written, and creates the database "<data file>_<id>_<32 digits>". In a job
  // of the server, the server knows of it first, and deletes it if the job ends before `HandDatabasesToTheService`.
  HRESULT CreateNewCouchDBDatabase(const JsonObject& publish_parameters);
  // Tells the server that the service now holds the databases of the layers that this handler deployed.
  HRESULT HandDatabasesToTheService();
  HRESULT IsPrimaryStandbyDataStore(bool& primary_standby);
  // A failure is only a warning: S_OK always.
  HRESULT ConfigureNosqlDBReplication();
  HRESULT ReleaseDeploymentResources();

  // The server's input, cache and output directories, once: S_FALSE when they were read before.
  HRESULT GetServerDirectories();
  // Makes the input and cache folders of the service (or of a sublayer below them) and writes its ".ssd",
  // "sceneserver.json" and "cache_config.json". `ssd_path` is the ".ssd" in the input folder.
  HRESULT CreateInputAndCacheFolderArtifacts(const JsonObject& layer, const std::string& item_id,
                                             const std::string& target_folder, const std::string& sublayer_name,
                                             const std::string& service_name, FileSystemPath& ssd_path);
  static HRESULT WriteJsonFile(const FileSystemPath& path, const JsonObject& json);
  // The service's input and cache folders, or those of a sublayer ("sublayers/<id>") below them; the outermost folder
  // that this run made is kept to be taken back.
  HRESULT CreateServiceFolders(const std::string& target_folder, const std::string& service_name,
                               const std::string& sublayer_folder, FileSystemPath& input_folder,
                               FileSystemPath& cache_folder);
  // "sceneserver.json" in both folders and "cache_config.json" in the cache folder.
  HRESULT WriteLayerDescriptions(const JsonObject& layer, const std::string& service_name, int file_id,
                                 const FileSystemPath& input_folder, const FileSystemPath& cache_folder);
  HRESULT CreateSceneService(const std::string& target_folder, const std::string& service_name,
                             const FileSystemPath& ssd_path, const std::string& item_id);
  // Fails before anything is written when the service exists: its folders hold the running service's description
  // and the name of its database, which a deployment would write over before the server refused the second service.
  HRESULT CheckServiceNameFree(const std::string& target_folder, const std::string& service_name);
  // Removes the service and the folders that this run made.
  void RemoveDeploymentArtifacts();

  // An entry as JSON, gzip-inflated first when asked.
  HRESULT ReadPackageJson(std::string_view entry, JsonObject& json, bool inflate);
  // "3dSceneLayer.json.gz", or the entry named.
  HRESULT GetSceneLayerJSON(const std::string& entry, JsonObject& json);
  // Replaces gzip (or zlib) data by what it holds. E_FAIL for data that is damaged or cut off.
  HRESULT InflateGzipBuffer(std::string& bytes);
  HRESULT AddJsonDocument(const std::string& id, std::string& bytes);
  HRESULT AddAttachment(const std::string& id, const std::string& name, const std::string& bytes,
                        const std::string& content_type);

  // Copies the package's entries below `prefix` (all for an empty one) as `map` says, which is given each entry's
  // name as the reader gives it; then flushes and compacts. A cancellation at one of about twenty points ends it with
  // E_ABORT.
  HRESULT CopyEntriesIntoCouchDB(const ServerLogger& log, const std::string& prefix,
                                 const std::function<SceneEntryTarget(std::string_view)>& map);

  // Creates the layer's database, lays out its folders and files, creates its service unless it is a named
  // sublayer, and copies its entries. A failure takes back the database, the service and the folders; a cancellation
  // stays E_ABORT.
  HRESULT DeployLayer(const ServerLogger& log, const JsonObject& publish_parameters, const DeploymentInputs& inputs,
                      const JsonObject& layer, const SceneLayerDeployment& how);

  static constexpr size_t kInflateBufferSize = 0x1000000;

  const std::string& DatabaseName() const { return db_name_; }
  const std::shared_ptr<ISlpkReader>& Reader() const { return reader_; }

 protected:
  // The tool's messages, or none.
  const ServerMsgMgr& Messages() const;
  // What a worker takes and makes when its manager hands it the package: the manager's state, a portal connection of
  // its own, the current version and the inflation window.
  HRESULT InitWorkerFromManager(ScenePackageHandlerBase& manager);
  // Flushes the worker's database client and lets it and the window go.
  void ReleaseWorker();
  // A worker is initialised by its manager: its own `Init` is a fault of the caller.
  static HRESULT InvalidInitCall(std::string_view class_name);

  std::unique_ptr<CouchDBClient> couch_client_;
  std::unique_ptr<unsigned char[]> inflate_buffer_;
  std::string db_name_base_;
  std::string db_guid_;
  std::string db_name_;
  // The databases of the layers whose copy went through. Those of a layer that failed keep the server's mark of a
  // database in making: the guard deletes them when the store answers, and the server does so later when it does not.
  std::vector<std::string> databases_deployed_;
  std::shared_ptr<ISlpkReader> reader_;
  bool deploy_sublayer_ = false;
  float min_current_version_ = 0;
  std::string current_version_;
  std::string sublayers_key_;
  std::string service_version_;
  std::string input_dir_;
  std::string cache_dir_;
  std::string virtual_cache_dir_;
  std::string output_dir_;
  std::string virtual_output_dir_;
  bool server_dirs_read_ = false;
  SceneDeploymentArtifacts artifacts_;
};

}  // namespace zandrel
