/*
 * Finds the configuration of the service to export and puts the finished file into a portal item.
 * Both uploads check for cancellation and for the file, take the item from `options_` and the
 * portal's URL from the server, and post forms that carry the user's token. One sends the file
 * whole, the other in parts between a start and a commit. `options_` is only read here, so it must
 * be filled before an upload.
 */
#include "featureservices/exporters/exporter_base.h"

#include <algorithm>

#include "featureservices/exporters/export_log.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/url.h"
#include "portal/names.h"

namespace zandrel {
namespace {

constexpr ExportStage kConfigurationStage{"expSvc.GetConfiguration", "Get configuration end", LogCode{106905}};
// Shared by both ways of uploading, so an entry under this tag can come from either.
constexpr ExportStage kUploadStage{"ExporterBase::UpdatePortalItemDataTVX", "UpdatePortalItem end", LogCode{106913}};
constexpr ServerLogger kUploadLog{kUploadStage.tag, kExportLogCodes};

// The portal item that receives an export, and the user for whom it is changed.
struct ExportItem {
  std::string id;
  std::string user;
  std::string token;
};

std::string ToPortalType(ExportFormatCode format) {
  switch (format) {
    case ExportFormatCode::kShapefile:
      return "Shapefile";
    case ExportFormatCode::kCsv:
      return "CSV";
    case ExportFormatCode::kFileGeodatabase:
      return "File Geodatabase";
    case ExportFormatCode::kScenePackage:
      return "Scene Package";
    case ExportFormatCode::kFeatureCollection:
      return "Feature Collection";
    case ExportFormatCode::kGeoJson:
      return "GeoJson";
    case ExportFormatCode::kExcel:
      return "Excel";
    case ExportFormatCode::kGeoPackage:
      return "GeoPackage";
    case ExportFormatCode::kServiceDefinition:
      return "Service Definition";
    // Each named format has its case above, so only a number cast to the enum gets here. The
    // export goes on under the default type, and the log is the only sign of it.
    default:
      ServerLogger("ExporterBase.ToPortalType").Error("Unrecognized data export format. Defaulting to shapefile.");
      return "Shapefile";
  }
}

HRESULT ReadMember(const JsonObject& portal_info, std::string_view name, std::string& value) {
  value = portal_info[name].Text();
  // An empty text counts as missing, so a blank token or id fails here and not at the portal.
  return value.empty() ? Fail(E_INVALIDARG, "Invalid argument. ExportOptions.PortalInfo is missing {}", name) : S_OK;
}

// No encoding keeps "." and ".." from being taken as steps along the path.
HRESULT ReadPathSegment(const JsonObject& portal_info, std::string_view name, std::string& value) {
  RETURN_IF_FAILED(ReadMember(portal_info, name, value));
  if (value != "." && value != "..") return S_OK;
  return Fail(E_INVALIDARG, "Invalid argument. ExportOptions.PortalInfo has an invalid {}", name);
}

HRESULT ReadExportItem(const JsonObject& portal_info, ExportItem& item) {
  RETURN_IF_FAILED(ReadPathSegment(portal_info, "exportItemId", item.id));
  RETURN_IF_FAILED(ReadPathSegment(portal_info, "exporterUser", item.user));
  return ReadMember(portal_info, "exporterToken", item.token);
}

// Empty when the server has no portal.
HRESULT GetPortalUrl(std::string& url) {
  kUploadLog.Detail("Getting portal url from server environment.");
  if (!GetServerEnvironment()) return Fail(E_UNEXPECTED, "An export can be uploaded only from inside a server.");
  const Variant property = GetServerProperty(ServerProperty::kOwningSystemPrivateUrl);
  url = property.IsString() ? property.Text() : "";
  // Paths are appended with their own leading slash, so "portal/" must become "portal" to avoid
  // "portal//sharing/rest".
  if (url.ends_with('/')) url.pop_back();
  return S_OK;
}

// The portal item that receives the export, and the portal that has it; S_FALSE when the options name no item or the
// process knows no portal.
HRESULT ReadExportTarget(const JsonObject& options, ExportItem& item, std::string& portal_url) {
  const std::optional<JsonObject> portal_info = options["portalInfo"].AsObject();
  if (!portal_info) return S_FALSE;
  // The item is read before the portal, so an incomplete "portalInfo" is an error even on a server
  // that has no portal.
  RETURN_IF_FAILED(ReadExportItem(*portal_info, item));
  RETURN_IF_FAILED(GetPortalUrl(portal_url));
  return portal_url.empty() ? S_FALSE : S_OK;
}

HRESULT BuildUploadForm(const ExportItem& item, ExportFormatCode format, const FileSystemPath& file,
                        std::string_view content_type, MultipartForm& form) {
  form.AddValuePart("token", item.token);
  form.AddValuePart("typeKeywords", ToPortalType(format));
  form.AddValuePart("f", "json");
  // The collection's JSON becomes the value of a form field instead of an attached file, so this
  // branch returns before the content type is required.
  if (format == ExportFormatCode::kFeatureCollection) {
    form.AddValuePartFromFile("text", file);
    return S_OK;
  }
  if (content_type.empty()) return Fail(E_INVALIDARG, "The export file has no content type.");
  form.AddFilePart("file", file, std::string(content_type));
  return S_OK;
}

// Opens the connection with a small request, before the large one.
void GreetPortal(const RestConnection& portal, std::string_view portal_url) {
  const std::string root_url = fmt::format("{}/sharing/rest", portal_url);
  kUploadLog.Detail("Sending dummy GET request to {}.", root_url);
  JsonObject reply;
  // The greeting is allowed to fail. Its error information is cleared so that it can't be mistaken
  // for that of the real upload.
  if (FAILED(LogIfFailed(portal.Get(root_url, reply), kUploadLog, "Dummy get request failed."))) ClearErrorInfo();
}

HRESULT PostUpdate(const RestConnection& portal, std::string_view update_url, MultipartForm form) {
  JsonObject reply;
  RETURN_IF_FAILED(portal.PostMultipart(update_url, std::move(form), reply));
  // A reply can arrive intact and still report a refusal. {"success": false} and any reply with
  // "error" are refused, while one without either member is accepted.
  const bool refused = reply.Has("error") || !reply["success"].AsBool().value_or(true);
  return refused ? Fail(E_FAIL, "The portal did not accept the exported data.") : S_OK;
}

// 50 MiB, or 52,428,800 bytes. The export is held in memory only one buffer of 1 MiB at a time
// while a part is copied.
constexpr int64_t kUploadPartBytes = int64_t{50} << 20;

// Copies the next part of `source` into `part`; `size` is 0 at the end of the source.
HRESULT CopyNextPart(File& source, const FileSystemPath& part, int64_t& size) {
  File target;
  // The part holds exported data, so its mode lets only the file's owner read and write it.
  RETURN_IF_FAILED(target.Open(part, File::Mode::kCreate, 0600));
  std::string buffer(size_t{1} << 20, '\0');
  size = 0;
  // `count` starts at 1 only to enter the loop; a read of 0 bytes marks the end of the source. A
  // file of 120 MiB gives parts of 50, 50 and 20 MiB, and a fourth call that leaves `size` at 0.
  for (size_t count = 1; size < kUploadPartBytes && count > 0;) {
    // Reads may return less than asked for, so the rest of the part is worked out anew each time.
    // That keeps a part from growing past its limit.
    const size_t wanted =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), kUploadPartBytes - size));
    RETURN_IF_FAILED(source.Read(buffer.data(), wanted, count));
    RETURN_IF_FAILED(target.Write(std::string_view(buffer.data(), count)));
    size += static_cast<int64_t>(count);
  }
  return S_OK;
}

HRESULT SendParts(const RestConnection& portal, const std::string& item_url, const ExportItem& item,
                  const FileSystemPath& file) {
  File source;
  RETURN_IF_FAILED(source.Open(file, File::Mode::kRead));
  // Lies beside the export, as in "roads.gpkg.part", so that folder must be writable. The one file
  // is refilled for each part, and the extra space stays at 50 MiB or less.
  const FileSystemPath part = file.Parent() / (file.FileName() + ".part");
  HRESULT hr = S_OK;
  int64_t size = 0;
  // `source` stays open across the rounds, and its read position is what moves the copy from part
  // to part. Part numbers start at 1. The loop ends with success at the end of the source, or with
  // the copy's failure in `hr`.
  for (int number = 1; SUCCEEDED(hr = CopyNextPart(source, part, size)) && size > 0; ++number) {
    kUploadLog.Detail("Uploading part {} of the export result.", number);
    MultipartForm form;
    form.AddValuePart("token", item.token);
    form.AddValuePart("f", "json");
    form.AddValuePart("partNum", std::to_string(number));
    form.AddFilePart("file", part);
    hr = PostUpdate(portal, item_url + "/addPart", std::move(form));
    // Leaves before the loop's condition can overwrite `hr` with the result of another copy.
    if (FAILED(hr)) break;
  }
  // Reached after success and failure alike. The upload's result is the one returned, whatever
  // becomes of the deletion.
  IgnoreFailure(part.Delete());
  return hr;
}

}  // namespace

std::string ExportedService::FullName() const { return PortalUtils::JoinPath(folder, name); }

ExporterBase::ExporterBase(ServerMsgMgr messages, ExportedService service, ServerAdmin admin)
    : messages_(std::move(messages)), service_(std::move(service)), admin_(std::move(admin)) {}

HRESULT ExporterBase::GetConfiguration() {
  const ScopedMethodLogger timer = TimeStage(kConfigurationStage);
  const std::string name = service_.FullName();
  bool exists = false;
  RETURN_IF_FAILED(admin_.ServiceExists(name, service_.type, exists));
  // A service found under its own type wins; the map service is looked at only when there is none.
  if (exists) return admin_.GetConfiguration(name, service_.type, configuration_);

  ServiceConfiguration map_service;
  RETURN_IF_FAILED(admin_.ServiceExists(name, ServiceType::kMapServer, exists));
  if (exists) RETURN_IF_FAILED(admin_.GetConfiguration(name, ServiceType::kMapServer, map_service));
  const std::optional<ServiceExtension> feature_access = map_service.FindExtension(ServiceType::kFeatureServer);
  // An extension that is present but switched off counts as no service at all.
  if (!feature_access || !feature_access->enabled) return Fail(E_INVALIDARG, "Service not found");
  // Assigned only once feature access is confirmed. `configuration_` then describes the map
  // service, while `service_.type` keeps the type that was asked for.
  configuration_ = map_service;
  return S_OK;
}

HRESULT ExporterBase::UpdatePortalItemDataTVX(ExportFormatCode format, const FileSystemPath& file,
                                              std::string_view content_type) const {
  const ScopedMethodLogger timer = TimeStage(kUploadStage);
  RETURN_IF_FAILED(messages_.CheckTrackCancel());
  kUploadLog.Detail("Export result file to upload to the portal export item: {}.", file.Text());
  // Checked before the target is read, so a missing export is an error even when there is nowhere
  // to send it.
  if (!file.IsFile()) {
    const HRESULT hr = Fail(E_FAIL, "The export file can't be found: {}.", file.Text());
    return LogIfFailed(hr, kUploadLog, GetErrorDescription());
  }

  kUploadLog.Detail("Reading exportOptions.portalInfo.");
  ExportItem item;
  std::string portal_url;
  // S_FALSE, meaning no target, becomes S_OK here, so callers see a plain success.
  if (const HRESULT hr = ReadExportTarget(options_, item, portal_url); hr != S_OK) return FAILED(hr) ? hr : S_OK;

  // The user and the id each fill one segment of the path, which is why ReadPathSegment turns "."
  // and ".." away.
  const std::string update_url = fmt::format("{}/sharing/rest/content/users/{}/items/{}/update", portal_url,
                                             PercentEncode(item.user), PercentEncode(item.id));
  kUploadLog.Detail("Portal url: {}.", portal_url);
  kUploadLog.Detail("Computed export item update url: {}.", update_url);
  kUploadLog.Detail("Uploading export result to the export portal item.");
  MultipartForm form;
  RETURN_IF_FAILED(BuildUploadForm(item, format, file, content_type, form));

  // Anonymous, so that only the token in the form counts. A redirect would drop the form, and then might succeed.
  RestConnection portal(nullptr);
  portal.SetAutoRedirect(false);
  GreetPortal(portal, portal_url);
  // The form, with the whole file in it, is given up to the request, so a second attempt would
  // need a newly built one.
  if (const HRESULT hr = PostUpdate(portal, update_url, std::move(form)); FAILED(hr)) {
    kUploadLog.Error("Updating portal export item with exported file failed.");
    kUploadLog.LogErrorInfo(kUploadLog.Tag(), hr);
    return hr;
  }
  kUploadLog.Detail("Successfully updated the portal export item with the export results.");
  return S_OK;
}

HRESULT ExporterBase::UpdatePortalItemDataInParts(ExportFormatCode format, const FileSystemPath& file) const {
  const ScopedMethodLogger timer = TimeStage(kUploadStage);
  RETURN_IF_FAILED(messages_.CheckTrackCancel());
  if (!file.IsFile()) return Fail(E_FAIL, "The export file can't be found: {}.", file.Text());
  ExportItem item;
  std::string portal_url;
  if (const HRESULT hr = ReadExportTarget(options_, item, portal_url); hr != S_OK) return FAILED(hr) ? hr : S_OK;

  const std::string item_url = fmt::format("{}/sharing/rest/content/users/{}/items/{}", portal_url,
                                           PercentEncode(item.user), PercentEncode(item.id));
  kUploadLog.Detail("Uploading export result in parts to {}.", item_url);
  RestConnection portal(nullptr);
  portal.SetAutoRedirect(false);
  // This first request carries no file, only its name and the wish for a multipart upload. It is
  // small enough to open the connection, and so GreetPortal isn't called.
  MultipartForm start;
  start.AddValuePart("token", item.token);
  start.AddValuePart("f", "json");
  start.AddValuePart("multipart", "true");
  start.AddValuePart("filename", file.FileName());
  MultipartForm commit;
  commit.AddValuePart("token", item.token);
  commit.AddValuePart("f", "json");
  // The type goes with the commit, not with the start or the parts.
  commit.AddValuePart("typeKeywords", ToPortalType(format));
  // The order is fixed: start, parts, commit. Each step runs only if the one before succeeded, so
  // a file with a failed part is never committed.
  HRESULT hr = PostUpdate(portal, item_url + "/update", std::move(start));
  if (SUCCEEDED(hr)) hr = SendParts(portal, item_url, item, file);
  if (SUCCEEDED(hr)) hr = PostUpdate(portal, item_url + "/commit", std::move(commit));
  if (FAILED(hr)) {
    kUploadLog.Error("Updating portal export item with exported file failed.");
    kUploadLog.LogErrorInfo(kUploadLog.Tag(), hr);
    return hr;
  }
  kUploadLog.Detail("Successfully updated the portal export item with the export results.");
  return S_OK;
}

}  // namespace zandrel
