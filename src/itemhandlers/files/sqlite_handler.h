#pragma once

#include <optional>
#include <set>
#include <string>

#include "handlers/portal_file_handler.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

// A mobile geodatabase (".geodatabase"). One that a feature service handed out is published again from the service and
// layer descriptions that it keeps; any other as the datasets that it holds.
class SqliteHandler : public PortalFileHandler {
 public:
  using PortalFileHandler::PortalFileHandler;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

  HRESULT StageLocalPath(JsonObject& publish_parameters, FileSystemPath& service_definition);
  HRESULT StageSqliteAsHFS(const JsonObject& publish_parameters, Workspace& workspace, Table& service_items,
                           const std::optional<Replica>& replica, FileSystemPath& service_definition);
  // The definition of the hosted feature service from the service items: the service's row with the layers' and
  // tables' rows, each naming its table, and the geodatabase as the service's database.
  static HRESULT GetZdsDefinition(const std::string& service_name, Workspace& workspace, Table& service_items,
                                  JsonObject& definition);
  // Those of the capabilities that the server's feature services know, in order of their names.
  HRESULT RemoveUnknownCapabilities(const std::string& capabilities, std::string& known) const;

 private:
  // The known capabilities, on the service and on each of its layers and tables.
  HRESULT StandardizeDefinition(const ServerLogger& log, JsonObject& definition, std::string& capabilities) const;
  // A map document of the definition, and a service draft of that document.
  HRESULT DraftOfDefinition(const ServerLogger& log, const std::string& name, const JsonObject& definition,
                            Workspace& workspace, const std::optional<Replica>& replica, FileSystemPath& draft);
  HRESULT ApplyPublishParameters(const ServerLogger& log, const JsonObject& publish_parameters,
                                 const JsonObject& definition, std::string capabilities,
                                 const FileSystemPath& draft) const;
};

}  // namespace zandrel
