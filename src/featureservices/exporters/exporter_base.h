#pragma once

#include <string>
#include <string_view>

#include "featureservices/exporters/export_format.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"

namespace zandrel {

struct ExportedService {
  std::string name;
  std::string type;
  std::string folder;  // Empty for the root folder.

  std::string FullName() const;  // "City/Roads"
};

// What every exporter of a service has: the service, its server, the request's options, and the way into the portal
// item that receives the result. An exporter serves one export.
class ExporterBase {
 public:
  ExporterBase(ServerMsgMgr messages, ExportedService service, ServerAdmin admin);
  ExporterBase(const ExporterBase&) = delete;
  ExporterBase& operator=(const ExporterBase&) = delete;
  virtual ~ExporterBase() = default;

 protected:
  static constexpr std::string_view kZipContentType = "application/x-zip-compressed";
  static constexpr std::string_view kBinaryContentType = "application/octet-stream";

  // Fills `configuration_`. A feature service that is an extension of a map service is found under the map service.
  HRESULT GetConfiguration();

  // Makes `file` the data of the item that the options' "portalInfo" names. Succeeds without sending anything when they
  // name none, or the server has no portal. A feature collection is sent as text, and needs no content type.
  HRESULT UpdatePortalItemDataTVX(ExportFormatCode format, const FileSystemPath& file,
                                  std::string_view content_type) const;
  // The same for a file too large to go at once: it is sent in parts of 50 MiB, which the portal joins.
  HRESULT UpdatePortalItemDataInParts(ExportFormatCode format, const FileSystemPath& file) const;

  ServerMsgMgr messages_;
  ExportedService service_;
  ServerAdmin admin_;
  FileSystemPath output_path_;
  ServiceConfiguration configuration_;
  JsonObject options_;  // They hold the user's token.
};

}  // namespace zandrel
