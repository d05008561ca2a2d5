/*
 * Brings an item's data into the work folder, or notes where it lies, from one of several sources.
 * Init takes the first source whose parameters are complete, in a fixed order: an upload, a source
 * URL, a feature collection, a service URL, and last plain text. A source that yields a file sets
 * the data file's name and path together, once the file is there; a package read in place sets its
 * item URLs and metadata path instead. Names from outside are cut down to their last part before
 * they are joined to the work folder. Small helpers above undo JSON escapes in text data.
 */
#include <string>
#include <utility>

#include "handlers/portal_file_handler.h"
#include "module/error_reporting.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "portal/client/url_guard.h"
#include "portal/publishing/json_files.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr LogCode kGetItemDataEnd{23822};
// Compared with the length of the whole target path, folder included.
constexpr size_t kMaxPathLength = 260;

// The last name of a path that came from outside, which may use either separator. Empty when that name is not a
// plain one.
std::string LastPlainName(std::string_view path) {
  // Looks for either separator, whichever comes last: "up/old\roads.zip" gives "roads.zip".
  // Without a separator the whole text is the name.
  const size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return FileSystemPath::IsPlainName(name) ? std::string(name) : std::string();
}

// Writes one code point as one to four bytes. The first byte carries the high bits, and each
// further byte carries six more: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC, and 0x1F600 gives F0 9F
// 98 80. The caller passes at most 0x10FFFF, the highest value that a surrogate pair can give.
void AppendUtf8(std::string& text, uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads exactly four hex digits of either case, so "00e9" gives 0xE9. Fewer characters, or one
// that is no digit, give no value, which lets the caller keep the text as it stands.
std::optional<uint32_t> ReadHex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  uint32_t code = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    code <<= 4;
    if (c >= '0' && c <= '9') {
      code |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      code |= c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      code |= c - 'A' + 10;
    } else {
      return std::nullopt;
    }
  }
  return code;
}

// Undoes the escapes of a JSON string over a whole text. A backslash that starts no escape stays as it is.
std::string UnescapeJsonText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash as the last character has nothing to escape and is copied like the rest.
    if (text[i] != '\\' || i + 1 == text.size()) {
      result += text[i];
      continue;
    }
    const char escaped = text[i + 1];
    static constexpr std::string_view kEscaped = "\"\\/bfnrt";
    static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    // The two strings run in parallel: the letter's position in the first picks the character from
    // the second. For "n", position 5 gives a line feed.
    if (const size_t simple = kEscaped.find(escaped); simple != std::string_view::npos) {
      result += kMeant[simple];
      ++i;
      continue;
    }
    std::optional<uint32_t> code = escaped == 'u' ? ReadHex4(text, i + 2) : std::nullopt;
    // The backslash alone is written, and the index moves on by one. The character after it then
    // goes through the loop as ordinary text, so "\q" comes out unchanged.
    if (!code) {
      result += '\\';
      continue;
    }
    size_t length = 6;
    if (*code >= 0xD800 && *code < 0xDC00 && text.substr(i + 6, 2) == "\\u") {
      const std::optional<uint32_t> low = ReadHex4(text, i + 8);
      if (low && *low >= 0xDC00 && *low < 0xE000) {
        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        length = 12;
      }
    }
    AppendUtf8(result, *code);
    // The loop adds the last step itself, hence one less than the escape's length.
    i += length - 1;
  }
  return result;
}

}  // namespace

// Chooses the source. The order of the checks decides when a request fills in more than one: an
// upload wins over a source URL, and text data is used when nothing before it applies.
HRESULT PortalFileHandler::Init(const PortalHandlerInitParams& params) {
  // This comes before any source is looked at, so a failed connection ends the call even for text
  // data, which is merely written to a file.
  RETURN_IF_FAILED(CreatePortalConnection());
  if (!params.outputType.empty()) output_type_ = params.outputType;

  if (!params.uploadItemId.empty()) {
    // A flag of the handler decides how an upload is fetched: copied from the server's own folder,
    // or downloaded through the server connection.
    if (!is_tarrowind_) return CopyAdminUploadToWorkFolder(params.uploadItemId);
    if (const HRESULT hr = DownloadAdminUploadToWorkFolder(params.uploadItemId); FAILED(hr)) {
      return SetErrorInfo(hr, "Failed to download portal item data.");
    }
    return S_OK;
  }

  // Both parts are needed. A URL without a file name is passed over, and the checks below go on to
  // the other sources.
  if (!params.sourceUrl.empty() && !params.fileName.empty()) return DownloadSourceUrl(params);

  if (params.featureCollection && !params.fileName.empty()) {
    const std::string name = LastPlainName(params.fileName);
    if (name.empty()) return Fail(E_INVALIDARG, "The file name {} is not that of a file.", params.fileName);
    const FileSystemPath path = work_folder_ / name;
    RETURN_IF_FAILED(PortalUtils::WriteTextFileUtf8(params.featureCollection->ToString(), path));
    // The members are set after the file has been written, so a failed write does not leave them
    // naming a file that is not there.
    data_file_name_ = name;
    data_file_path_ = path;
    return S_OK;
  }

  if (!params.serviceUrl.empty()) {
    // A service is used where it is: nothing is written to the work folder, and the data file
    // members stay as they were.
    service_url_ = params.serviceUrl;
    return S_OK;
  }

  if (!params.textData.empty()) {
    const FileSystemPath path = work_folder_ / "theData.csv";
    // The text still carries JSON escapes. They are undone before writing, so that "\n" becomes a
    // real line end and the CSV has rows.
    RETURN_IF_FAILED(PortalUtils::WriteTextFileUtf8(UnescapeJsonText(params.textData), path));
    data_file_name_ = "theData.csv";
    data_file_path_ = path;
    return S_OK;
  }

  return SetErrorInfo(E_INVALIDARG, "PortalFileHandler: missing input parameters.");
}

// Fetches the data of an item by URL, or just the metadata when the file is a package that can be
// read in place.
HRESULT PortalFileHandler::DownloadSourceUrl(const PortalHandlerInitParams& params) {
  static constexpr ServerLogger scope_log("PortalFileHandler.Init.GetPortalItemData");
  static constexpr ServerLogger log("PortalFileHandler.Init");
  const ScopedMethodLogger scope(scope_log, std::nullopt, {kGetItemDataEnd, LoadString(StringId::kGetItemDataEnding)});

  // Stands before the branch, so that it covers the package metadata as well as the download of a
  // file.
  RETURN_IF_FAILED(PortalUtils::CheckUrlHostAllowed(params.sourceUrl));

  if (ReadsPackageWhereItLies(params.fileName)) {
    log.Detail("Not downloading the data from sourceUrl. Using the package metadata instead.");
    return DownloadPackageMetadata(params.sourceUrl);
  }

  log.Detail("Downloading the data from sourceUrl");
  // Only the file's own name is kept: a name from outside must not lead out of the work folder.
  const std::string file_name = LastPlainName(params.fileName);
  if (file_name.empty()) return Fail(E_INVALIDARG, "The file name {} is not that of a file.", params.fileName);
  const FileSystemPath local_path = work_folder_ / file_name;

  RestConnection request;
  request.SetUrlGuard([](std::string_view url) { return PortalUtils::CheckUrlHostAllowed(url); });
  // The item's data is fetched where the URL says: an answer that sends the request elsewhere fails the download.
  request.SetAutoRedirect(false);
  RequestParameters headers;
  if (const HRESULT hr = request.Download(params.sourceUrl, local_path, headers); FAILED(hr)) {
    // The URL is logged through a filter because its query may carry a token.
    log.Warning("Http GET failed: {}", UrlWithoutSecrets(params.sourceUrl));
    static const ServerMsgMgr no_messages;
    return (messages_ ? *messages_ : no_messages).ReportError(hr, log, Message::kDownloadFailed);
  }

  KeepDownloadedFile(local_path, file_name, headers, log);
  return S_OK;
}

// The extension is put into lower case first, so "City.TPK" counts too. Tile packages are read in
// place in any case, an .slpk only under the handler's flag or when the registry value is not 0.
bool PortalFileHandler::ReadsPackageWhereItLies(const std::string& file_name) const {
  const std::string extension = ToLower(FileSystemPath(file_name).Extension());
  if (extension == ".tpkx" || extension == ".tpk" || extension == ".vtpk") return true;
  return extension == ".slpk" && (is_tarrowind_ || GetRegInt("UseHttpRanges") != 0);
}

// The members are set after both calls have succeeded, so they describe one item or stay
// untouched. No data file is recorded, since none is fetched.
HRESULT PortalFileHandler::DownloadPackageMetadata(const std::string& source_url) {
  if (!portal_client_) return Fail(E_FAIL, "This needs a portal.");
  std::string item_url;
  RETURN_IF_FAILED(PortalClient::GetItemUrlFromDataUrl(source_url, item_url));
  FileSystemPath metadata;
  RETURN_IF_FAILED(portal_client_->DownloadItemPackageMetadata(item_url, work_folder_, metadata));
  item_url_ = item_url;
  item_data_url_ = item_url + "/data";
  pkg_metadata_path_ = metadata;
  return S_OK;
}

void PortalFileHandler::KeepDownloadedFile(const FileSystemPath& local_path, const std::string& file_name,
                                           const RequestParameters& headers, const ServerLogger& log) {
  std::string new_name;
  if (EqualsNoCase(local_path.BaseName(), "theData")) new_name = GetContentDispositionFileName(headers);
  // Set before the rename is tried, so that both early returns below leave the members pointing at
  // the file that exists.
  data_file_name_ = file_name;
  data_file_path_ = local_path;
  if (new_name.empty() || new_name == file_name) return;
  const FileSystemPath new_path = work_folder_ / new_name;
  if (const HRESULT hr = local_path.MoveTo(new_path, FileSystemPath::IfExists::kReplace); FAILED(hr)) {
    log.Detail("Failed to rename downloaded file. Error: {}. Source file: {}. Dest file: {}", GetErrorDescription(),
               local_path.Text(), new_path.Text());
    // The description was read for the log just before; clearing it earlier would have emptied
    // that message.
    ClearErrorInfo();
    return;
  }
  data_file_name_ = new_name;
  data_file_path_ = new_path;
}

// Gives the quoted file name of the header, or an empty string when the header, the quotes or a
// plain name is missing. The first header of that name decides, even if a later one would be more
// useful.
std::string PortalFileHandler::GetContentDispositionFileName(const RequestParameters& headers) const {
  static constexpr ServerLogger log("PortalFileHandler.GetContentDispositionFileName");
  std::string value;
  for (const auto& [name, header] : headers) {
    if (EqualsNoCase(name, "Content-Disposition")) {
      value = header;
      break;
    }
  }
  if (value.empty()) return {};
  constexpr std::string_view kFileName = "filename=\"";
  const size_t start = FindNoCase(value, kFileName);
  if (start == std::string::npos) return {};
  // In attachment; filename="roads.zip" the marker starts at 12 and is 10 long, so the name runs
  // from 22 up to the closing quote at 31.
  const size_t from = start + kFileName.size();
  const size_t end = value.find('"', from);
  if (end == std::string::npos) return {};
  const std::string name = LastPlainName(std::string_view(value).substr(from, end - from));
  if (name.empty()) return {};
  log.Detail("Got a content disposition filename: {}", name);
  return name;
}

// Finds where the server keeps an upload. The folder and the name are optional and may be null;
// the outputs are written only when the call succeeds.
HRESULT PortalFileHandler::GetAdminUploadInfo(std::string_view upload_id, std::string* folder, std::string* file_name,
                                              FileSystemPath& full_path) const {
  if (upload_id.empty()) return E_INVALIDARG;
  if (is_tarrowind_) {
    return SetErrorInfo(E_FAIL, "Invalid code path: function shouldn't have been called when in Tarrowind.");
  }
  if (!server_object_admin_) return Fail(E_FAIL, "There is no connection to the server.");
  UploadItem item;
  RETURN_IF_FAILED(server_object_admin_->GetUpload(upload_id, item));
  // The uploader chose the name: only its last part is taken, and it must be a file's.
  const std::string name = LastPlainName(item.file_name);
  if (name.empty())
    return Fail(E_INVALIDARG, "The uploaded item's file name {} is not that of a file.", item.file_name);
  if (folder) *folder = item.path_on_server;
  if (file_name) *file_name = name;
  full_path = FileSystemPath(item.path_on_server) / name;
  return S_OK;
}

// Used when the server's upload folder can be read as a file path. The lookup refuses to work
// under the handler's other mode, which is why Init tests the flag before choosing this method.
HRESULT PortalFileHandler::CopyAdminUploadToWorkFolder(std::string_view upload_id) {
  static constexpr ServerLogger log("PortalFileHandler::CopyAdminUploadToWorkFolder");
  std::string file_name;
  FileSystemPath source;
  if (FAILED(GetAdminUploadInfo(upload_id, nullptr, &file_name, source))) {
    return SetErrorInfo(E_FAIL, "Failed to get information on portal item data in hosted server.");
  }
  // The server's record alone does not prove that the file is there or can be reached from this
  // process.
  if (!source.IsFile()) {
    log.Error("Expected input file not found {}", source.Text());
    return E_FAIL;
  }
  const FileSystemPath target = work_folder_ / file_name;
  // Tested before copying, to give a message that names the cause. A path of exactly 260
  // characters still passes.
  if (target.Text().size() > kMaxPathLength) {
    log.Error("Unable to copy item data to hosted server work folder, file path is too long: {}", target.Text());
    return E_FAIL;
  }
  if (FAILED(source.CopyTo(target))) {
    // Read right after the failed copy, while the thread's error information still belongs to it.
    std::string reason = GetErrorDescription();
    if (reason.empty()) reason = "Unknown reason";
    log.Error("Unable to copy item data to hosted server work folder: {}", reason);
    return E_FAIL;
  }
  data_file_name_ = file_name;
  data_file_path_ = target;
  return S_OK;
}

// Fetches the upload through the server connection and so needs no access to the server's folders.
// The record is read first, because it is what gives the file its name.
HRESULT PortalFileHandler::DownloadAdminUploadToWorkFolder(std::string_view upload_id) {
  if (!server_object_admin_) return Fail(E_FAIL, "There is no connection to the server.");
  UploadItem item;
  RETURN_IF_FAILED(server_object_admin_->GetUpload(upload_id, item));
  const std::string file_name = LastPlainName(item.file_name);
  if (file_name.empty()) {
    return Fail(E_INVALIDARG, "The uploaded item's file name {} is not that of a file.", item.file_name);
  }
  const FileSystemPath target = work_folder_ / file_name;
  RETURN_IF_FAILED(server_object_admin_->DownloadUpload(upload_id, target));
  data_file_name_ = file_name;
  data_file_path_ = target;
  return S_OK;
}

}  // namespace zandrel
