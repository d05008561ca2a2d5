#pragma once

#include "handlers/portal_file_handler.h"

namespace zandrel {

// Publishes a zipped file geodatabase as a hosted feature service, or as a scene service when the output type says so.
class FileGdbHandler : public PortalFileHandler {
 public:
  FileGdbHandler(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server);
  ~FileGdbHandler() override;

  // Fetches the archive and unpacks it into the work folder.
  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

 private:
  HRESULT Stage(JsonObject& publish_parameters, const JsonObject* publish_options, FileSystemPath& service_definition);
};

// Publishes a GeoPackage as a hosted feature service.
class GeopackageHandler : public PortalFileHandler {
 public:
  GeopackageHandler(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server);
  ~GeopackageHandler() override;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;
  // Marks the draft as made from a GeoPackage.
  HRESULT CustomizeServiceDraft(ServiceDraft& draft) override;

 private:
  HRESULT Stage(JsonObject& publish_parameters, const JsonObject* publish_options, FileSystemPath& service_definition);
};

}  // namespace zandrel
