#include "featureservices/hosteddata/refusal.h"
#include "featureservices/requests/request_setup.h"
#include "module/hosting/admin_connection.h"
#include "platform/framework/files/zip.h"

namespace zandrel {
namespace {

// Fetches the files that a service was published with, which a containerised server does not share with its workers.
class MapDocumentDownload {
 public:
  MapDocumentDownload(const ServerConnection& server, std::string service, std::string service_id,
                      IGPMessages& messages)
      : server_(server), service_(std::move(service)), service_id_(std::move(service_id)), messages_(messages) {}

  // The setup's document is the service's own path, and becomes that of the copy.
  HRESULT Run(const FileSystemPath& scratch, RequestSetup& setup) const {
    if (service_.empty()) {
      return Refuse(messages_, E_UNEXPECTED,
                    "Failed to determine map service admin url from the connection properties.");
    }
    const std::string input_url = server_.ServiceAdminUrl(service_, ServiceType::kMapServer) + "/input";
    std::string item_id;
    RETURN_IF_FAILED(GetMapDocumentItemId(input_url, item_id));

    const FileSystemPath folder = scratch / (service_ + "_Msd");
    if (!FileSystemPath::IsPlainName(service_) || Contains(service_, ":") || FAILED(folder.CreateDirectories())) {
      return Refuse(messages_, E_FAIL, "Directory: {} does not exists.", folder.Text());
    }
    setup.temporary = folder;
    RETURN_IF_FAILED(DownloadAndExtract(fmt::format("{}/{}/download", input_url, item_id), folder));
    return FindDocument(folder, setup.map_document);
  }

 private:
  HRESULT GetMapDocumentItemId(const std::string& input_url, std::string& item_id) const {
    JsonObject reply;
    if (FAILED(server_.Rest().Get(input_url, reply))) {
      return Refuse(messages_, E_UNEXPECTED, "Failed to access url: {}. Additional Error: {}.", input_url,
                    GetErrorDescription());
    }
    item_id = reply["inputs"].Elements()[0].Text();
    return item_id.empty() ? Refuse(messages_, E_UNEXPECTED, "Failed to find map document at {}.", input_url) : S_OK;
  }

  HRESULT DownloadAndExtract(const std::string& url, const FileSystemPath& folder) const {
    const FileSystemPath archive = (folder / service_).WithExtension(".zip");
    if (const HRESULT hr = server_.Rest().Download(url, archive); FAILED(hr)) {
      return Refuse(messages_, hr, "ERROR: Failed to download msd file from: {}", url);
    }
    ZipReader zip;
    if (const HRESULT hr = zip.Open(archive); FAILED(hr)) {
      return Refuse(messages_, hr, "ERROR: Failed to open the zip file : {}.", archive.Text());
    }
    if (const HRESULT hr = zip.ExtractAll(folder); FAILED(hr)) {
      return Refuse(messages_, hr,
                    "ERROR: Failed to Extract file: {} into folder: {} containing msd file for service {}.",
                    archive.Text(), folder.Text(), service_);
    }
    return S_OK;
  }

  // What follows the service's ID in a folder of the server's input directory is the place within the archive.
  std::string FolderInArchive(const FileSystemPath& document) const {
    const std::string folder = document.Parent().Text();
    const size_t id = service_id_.empty() ? std::string::npos : folder.find(service_id_);
    if (id == std::string::npos) return {};
    return folder.substr(std::min(id + service_id_.size() + 1, folder.size()));
  }

  HRESULT FindDocument(const FileSystemPath& extracted, FileSystemPath& document) const {
    FileSystemPath folder = extracted;
    std::vector<FileSystemPath> found;
    const std::string inner = FolderInArchive(document);
    if (inner.empty() || SUCCEEDED(extracted.Descendant(inner, folder))) IgnoreFailure(folder.List(found, "*.msd"));
    if (found.empty()) {
      return Refuse(messages_, E_FAIL, "ERROR: Failed to find msd file in: {} for service: {} and Id: {}.",
                    folder.Text(), service_, service_id_);
    }
    document = found.front();
    return S_OK;
  }

  const ServerConnection& server_;
  const std::string service_;
  const std::string service_id_;
  IGPMessages& messages_;
};

void ReadRequestContext(const JsonObject& context, RequestSetup& setup) {
  setup.request_context_url = context["requestContextUrl"].Text();
  setup.user = context["serverLoggedInUser"].Text();
  setup.is_service_owner = context["isServiceOwner"].AsBool().value_or(false);
  setup.realm = context["realm"].Text();
  setup.portal_privileges = context["portalPrivileges"].AsArray();
  setup.queue_connection = context["queueConnection"];
  setup.queue_id = context["queueId"];
  setup.webhook_events = context["FSWebhookEvents"];
}

void ReadServiceProperties(const JsonObject& properties, RequestSetup& setup) {
  setup.capabilities = properties["capabilities"].Text();
  setup.service_name = properties["serviceName"].Text();
  setup.map_document = properties["msdPath"].Text();
  setup.service_url = properties["serviceUrl"].Text();
  MapServerSettings& settings = setup.map_settings;
  settings.virtual_output_directory = properties["virtualOutputDir"].Text();
  settings.output_directory = properties["outputDir"].Text();
  settings.max_record_count = properties["maxRecordCount"].AsInt().value_or(settings.max_record_count);
}

HRESULT GetServerConnection(ServerConnection& server) {
  ServerConnectionName name;
  RETURN_IF_FAILED(ZandrelHelper::GetInServerConnection(name));
  return ServerConnection::Open(name, server);
}

HRESULT ReadServiceConfiguration(RequestSetup& setup) {
  JsonObject map_properties;
  ServiceExtension feature_access;
  RETURN_IF_FAILED(ZandrelHelper::GetMapServiceConfiguration(setup.service_name, map_properties, feature_access));
  if (!feature_access.enabled) return Fail(E_FAIL, "Feature access to '{}' is switched off.", setup.service_name);
  setup.feature_server_properties = PropertySet::FromJson(feature_access.properties);
  setup.map_settings.is_ferrow_service = map_properties["isFerrowService"].AsBool().value_or(false);
  return S_OK;
}

}  // namespace

HRESULT SetUpRunningService(const FeatureServiceCall& call, const FileSystemPath& scratch, IGPMessages& messages,
                            RequestSetup& setup) {
  const JsonObject properties = ParseOrEmpty(call.service_properties);
  ReadRequestContext(ParseOrEmpty(call.request_context), setup);
  ReadServiceProperties(properties, setup);

  ServerConnection server;
  if (const HRESULT hr = GetServerConnection(server); FAILED(hr)) {
    return Refuse(messages, hr, "ERROR: Failed to get server connection.");
  }
  if (server.IsTarrowind()) {
    const MapDocumentDownload download(server, setup.service_name, properties["serviceId"].Text(), messages);
    RETURN_IF_FAILED(download.Run(scratch, setup));
    setup.map_settings.output_directory = scratch;
  }
  return ReadServiceConfiguration(setup);
}

}  // namespace zandrel
