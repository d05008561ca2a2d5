#pragma once

#include <map>
#include <memory>
#include <string>

#include "handlers/services/service_handler.h"
#include "platform/mapping/document/data_connection.h"

namespace zandrel {

// Where the data behind each layer and table of a hosted feature service lies, by its id, as the data connection of
// a map document from a portal (`DataConnectionToJson`). A deriving handler points the layers of its new map there.
class FSInfo {
 public:
  FSInfo(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server);
  FSInfo(const FSInfo&) = delete;
  FSInfo& operator=(const FSInfo&) = delete;
  virtual ~FSInfo();

  // May be called again: it takes the new source and adds to what it knows.
  virtual HRESULT Init(const ServiceConfiguration& source, const std::string& service_url) = 0;
  // E_FAIL for an id that the source has neither as a layer nor as a table.
  virtual HRESULT GetDataConn(int id, JsonObject& data_connection) = 0;

  // The data connection of a table as it is opened.
  static HRESULT GetDataConnectionJson(const Table& table, JsonObject& data_connection);

 protected:
  const ServerMsgMgr* messages_;  // Not owned.
  FileSystemPath work_folder_;
  ServerConnection server_connection_;
  ServerAdmin server_object_admin_;
  ServiceConfiguration source_configuration_;
  std::string service_url_;
};

// A map service with a feature access: its map document lists the layers and tables with their data.
class FSInfoCv : public FSInfo {
 public:
  using FSInfo::FSInfo;
  HRESULT Init(const ServiceConfiguration& source, const std::string& service_url) override;
  HRESULT GetDataConn(int id, JsonObject& data_connection) override;

 private:
  std::map<int, DataConnection> datasets_;
};

// A feature service of the relational back end: its administrative description names the database and each table.
class FSInfoZds : public FSInfo {
 public:
  using FSInfo::FSInfo;
  HRESULT Init(const ServiceConfiguration& source, const std::string& service_url) override;
  HRESULT GetDataConn(int id, JsonObject& data_connection) override;

 private:
  struct LayerRecord {
    int id = 0;
    std::string table_name;
    std::string type;
  };
  HRESULT ReadLayers(const JsonObject& admin_info, std::string_view list, bool required);
  HRESULT OpenDataset(const LayerRecord& layer, TablePtr& table);

  WorkspacePtr workspace_;  // Opened at the first request.
  std::string connection_string_;
  std::string workspace_factory_;
  std::map<int, LayerRecord> layers_;
};

// The one for the source's type: of a "FeatureServer", an `FSInfoZds`; of any other, an `FSInfoCv`.
std::unique_ptr<FSInfo> MakeFSInfo(const ServiceConfiguration& source, const ServerMsgMgr* messages,
                                   const FileSystemPath& work_folder, const ServerConnection& server);

}  // namespace zandrel
