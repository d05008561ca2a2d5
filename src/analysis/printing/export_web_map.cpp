/*
 * Describes the tool that exports a web map to a file: its parameters, their updates and checks,
 * its companion object and its saved credentials. Updating fills the list of layout templates and
 * proposes an output path whose extension follows the format; the message check then relies on the
 * template list left by that update. Credentials are kept in the object and written to a stream in
 * encrypted form, and loading reads the same fields in the same order.
 */
#include "analysis/printing/export_web_map.h"

#include <algorithm>
#include <array>

#include "analysis/printing/parameter_indices.h"
#include "platform/com/activation.h"
#include "platform/com/stream.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/settings/secrets.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_environment.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/mapping/layout/exporter.h"

namespace zandrel {
namespace {

using namespace WebMapExport;

// Offered in every template list, even when the folder has no templates.
constexpr std::string_view kMapOnly = "MAP_ONLY";

struct FormatRow {
  std::string_view keyword;
  ImageFormat format;
  std::string_view extension;
};
// The order matters: the first row is the fallback of RowOf, and the keywords appear in this order
// in the format parameter's list.
constexpr std::array<FormatRow, 8> kFormats{{
    {"PDF", ImageFormat::kPdf, "pdf"},
    {"PNG32", ImageFormat::kPng32, "png"},
    {"PNG8", ImageFormat::kPng8, "png"},
    {"JPG", ImageFormat::kJpg, "jpg"},
    {"GIF", ImageFormat::kGif, "gif"},
    {"EPS", ImageFormat::kEps, "eps"},
    {"SVG", ImageFormat::kSvg, "svg"},
    {"SVGZ", ImageFormat::kSvgz, "svgz"},
}};

// Ignores case and surrounding spaces, so " png8 " finds PNG8. An empty or unknown keyword gives
// the first row, PDF, so callers need no error path.
const FormatRow& RowOf(std::string_view keyword) {
  for (const FormatRow& row : kFormats) {
    if (EqualsNoCase(row.keyword, Trim(keyword))) return row;
  }
  return kFormats.front();
}

// The saved form of each document version, from the oldest: the tool exists from version 5 on.
constexpr std::array<int16_t, 6> kSaveVersions{-1, -1, -1, -1, -1, 1};
// Load refuses anything above this, so a new saved form must raise it together with the table
// above.
constexpr int16_t kCurrentSaveVersion = 1;

// The templates of a folder, by their names without ".mxd", in the folder's order, and "MAP_ONLY" last.
std::vector<std::string> ScanTemplates(const FileSystemPath& folder, bool& found) {
  std::vector<std::string> names;
  std::vector<FileSystemPath> entries;
  if (SUCCEEDED(folder.List(entries, "*.mxd"))) {
    for (const FileSystemPath& entry : entries) {
      // Tells a folder with templates from one without, which the returned list alone hides behind
      // its fixed last entry. It is never reset here, so the caller passes in false.
      found = true;
      const std::string name = entry.BaseName();
      if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    }
  }
  names.emplace_back(kMapOnly);
  return names;
}

}  // namespace

std::string ExportWebMap::FormatExtension(std::string_view format) { return std::string(RowOf(format).extension); }

int ExportWebMap::FormatCode(std::string_view format) { return static_cast<int>(RowOf(format).format); }

FileSystemPath DefaultTemplatesFolder() { return GetCurrentInstallDir() / "Templates" / "ExportWebMapTemplates"; }

// True exactly when the process has a server environment.
bool ExportWebMap::MustUseScratchOutput() { return GetServerEnvironment().has_value(); }

// Picks the scratch workspace, then the current workspace, then the system's temporary folder. env
// may be null, which leads straight to the last of these.
FileSystemPath ExportWebMap::ScratchOutputPath(IArray& values, IGPEnvironmentManager* env) {
  std::string workspace = env ? env->Get(GPEnvironment::kScratchWorkspace) : "";
  if (workspace.empty() && env) workspace = env->Get(GPEnvironment::kWorkspace);
  FileSystemPath folder = workspace.empty() ? SystemTempFolder() : FileSystemPath(workspace);
  // A geodatabase cannot hold a plain export file, so the folder around it is used:
  // "/work/out.gdb" gives "/work".
  if (EqualsNoCase(folder.Extension(), ".gdb")) folder = folder.Parent();
  const std::string extension = "." + FormatExtension(GetTextValue(values, kFormat));
  FileSystemPath path;
  // Draws new random names until one is free, so an existing export is not proposed for
  // overwriting.
  do {
    path = (folder / ("ExportWebMap_" + RandomToken(4))).WithExtension(extension);
  } while (path.Exists());
  return path;
}

// The format starts as PNG8, which differs from the PDF that RowOf falls back to when the
// parameter's text is empty or unknown.
std::vector<ParameterDeclaration> ExportWebMap::Parameters() const {
  std::vector<std::string> keywords;
  keywords.reserve(kFormats.size());
  for (const FormatRow& row : kFormats) keywords.emplace_back(row.keyword);
  return {
      {.at = kWebMap, .display_name = StringId::kWebMapAsJson, .value = std::string(" ")},
      {.at = kOutputFile,
       .display_name = StringId::kOutputFile,
       .use = kRequiredOutput,
       .type = GPDataType::kFile,
       .dependencies = {std::string(kFormat.name)}},
      {.at = kFormat,
       .display_name = StringId::kFormat,
       .use = kOptionalInput,
       .value = std::string("PNG8"),
       .domain = MakeValueListDomain(keywords)},
      {.at = kTemplatesFolder,
       .display_name = StringId::kLayoutTemplatesFolder,
       .use = kOptionalInput,
       .type = GPDataType::kFolder},
      {.at = kTemplate, .display_name = StringId::kLayoutTemplate, .use = kOptionalInput},
  };
}

void ExportWebMap::FillTemplates(IArray& values) {
  const std::string folder = GetTextValue(values, kTemplatesFolder);
  // The folder is scanned only the first time and when its text changes other than in case, as
  // this runs on every update. Files added to the same folder later do not show up until then.
  if (!templates_ || !EqualsNoCase(folder, templates_folder_)) {
    found_default_template_ = false;
    bool found = false;
    templates_ = ScanTemplates(folder.empty() ? DefaultTemplatesFolder() : FileSystemPath(folder), found);
    // Records a find only for the default folder; for a folder that the user named, the flag stays
    // false.
    if (folder.empty()) found_default_template_ = found;
    templates_folder_ = folder;
  }
  // Set on every call, even when the scan was skipped, because the values may be a different array
  // each time.
  PutDomain(values, kTemplate, MakeValueListDomain(*templates_));
}

HRESULT ExportWebMap::UpdateParameters(IArray& values, IGPEnvironmentManager& env) {
  FillTemplates(values);
  const std::string output = GetTextValue(values, kOutputFile);
  const std::string extension = "." + FormatExtension(GetTextValue(values, kFormat));
  // A path that the user chose is kept and only its extension follows the format: "map.png"
  // becomes "map.pdf" when the format changes to PDF.
  if (GetAltered(values, kOutputFile) && !output.empty()) {
    SetValue(values, kOutputFile, FileSystemPath(output).WithExtension(extension).Text());
  } else {
    SetValue(values, kOutputFile, ScratchOutputPath(values, &env).Text());
    // Marks the proposed path as not the user's, so that the next update proposes a fresh one
    // instead of treating it as a choice to keep.
    PutAltered(values, kOutputFile, false);
  }
  return S_OK;
}

// Works on the messages that validation has already left and on the list from FillTemplates, so it
// has to run after both. A missing folder is an error; one that exists without templates only gets
// a warning.
HRESULT ExportWebMap::UpdateMessages(IArray& values, IGPEnvironmentManager&, IGPMessages& messages) {
  const std::string folder = GetTextValue(values, kTemplatesFolder);
  const std::vector<GPMessage> all = messages.All();
  const bool missing = std::ranges::any_of(all, [](const GPMessage& message) {
    return message.parameter == kTemplatesFolder.index && message.code == static_cast<int>(Message::kDoesNotExist);
  });
  // A folder that is not there holds no templates, which is what the user needs to hear.
  if (missing) {
    // The general message goes first, so that the parameter shows only the one about templates.
    messages.ClearParameter(kTemplatesFolder);
    SetBadParameter(messages, kTemplatesFolder, Message::kNoLayoutTemplates,
                    LoadString(StringId::kLayoutTemplatesFolder), FileSystemPath(folder).BaseName());
    return S_OK;
  }
  // Fewer than two names means that "MAP_ONLY" stands alone, since ScanTemplates always adds it.
  // Before the first update there is no list and so no warning.
  if (templates_ && templates_->size() < 2 && !found_default_template_) {
    SetWarningParameter(messages, kTemplatesFolder, Message::kNoLayoutTemplates,
                        LoadString(StringId::kLayoutTemplatesFolder), FileSystemPath(folder).BaseName());
  }
  return S_OK;
}

// The tool's additional interfaces are tried first, and everything else falls to the base class.
HRESULT ExportWebMap::InternalQueryInterface(const GUID& iid, void** object) {
  if (OfferInterface<IPersistStream>(this, iid, object) || OfferInterface<IPersist>(this, iid, object) ||
      OfferInterface<IDocumentVersionSupport>(this, iid, object) ||
      OfferInterface<IGPExportWebMapExtensionImpl>(this, iid, object) ||
      OfferInterface<IGPToolExtension>(this, iid, object)) {
    return S_OK;
  }
  return Tool::InternalQueryInterface(iid, object);
}

// The companion is optional: if its class cannot be created, the call still returns S_OK with a
// null pointer, which callers must test for.
HRESULT ExportWebMap::CreateCompanion(ComPtr<IGPToolCompanion>& companion) {
  constexpr GUID kCompanionClass = "{728D39C9-C728-4C3A-B778-62DA974C1AFE}"_guid;
  companion = nullptr;
  // Keeps the caller's error information from being replaced by that of a failed creation.
  const PreservedErrorInfo preserved;
  IgnoreFailure(AfCreateInstance(kCompanionClass, companion));
  return S_OK;
}

HRESULT ExportWebMap::get_Companion(ComPtr<IGPToolCompanion>& companion) {
  companion = companion_;
  return S_OK;
}

// Null is accepted and takes the companion away, after which QueryCompanion answers false.
HRESULT ExportWebMap::put_Companion(IGPToolCompanion* companion) {
  companion_ = companion;
  return S_OK;
}

// Whatever the companion yields, the answer is written: false unless an object that answers says true.
HRESULT ExportWebMap::QueryCompanion(bool* answer) {
  if (!answer) return E_POINTER;
  *answer = false;
  ComPtr<IUnknown> answerer;
  if (!companion_ || FAILED(companion_->GetAnswerer(answerer)) || !answerer) return S_OK;
  ComPtr<IGPBooleanAnswer> boolean;
  if (FAILED(answerer->QueryInterface(IGPBooleanAnswer::kIid, boolean.Receive()))) {
    return S_OK;
  }
  // Answered into a local, so a call that fails after writing something cannot change the false
  // already stored.
  bool answered = false;
  if (SUCCEEDED(boolean->Answer(&answered))) *answer = answered;
  return S_OK;
}

HRESULT ExportWebMap::GetClassID(GUID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = kClass.clsid;
  return S_OK;
}

HRESULT ExportWebMap::GetSizeMax(uint64_t*) { return E_NOTIMPL; }

HRESULT ExportWebMap::IsSupportedAtVersion(int document_version, bool* supported) {
  if (!supported) return E_POINTER;
  *supported = document_version >= 5;
  return S_OK;
}

// Replaces the whole set rather than adding to it, and marks the tool as changed.
HRESULT ExportWebMap::put_Credentials(std::vector<PropertySet> credentials) {
  credentials_ = std::move(credentials);
  dirty_ = true;
  return S_OK;
}

HRESULT ExportWebMap::get_Credentials(std::vector<PropertySet>& credentials) {
  credentials = credentials_;
  return S_OK;
}

// Each credential is saved as its JSON text, encrypted: it holds a token.
HRESULT ExportWebMap::Save(IStream& stream) {
  // Load depends on this order: the version, the number of credentials as 32 bits, then one
  // encrypted text for each.
  RETURN_IF_FAILED(AfStreamWrite(stream, AfStreamGetSaveVersion(stream, kSaveVersions)));
  RETURN_IF_FAILED(AfStreamWrite(stream, static_cast<int32_t>(credentials_.size())));
  for (const PropertySet& credential : credentials_) {
    std::string encrypted;
    RETURN_IF_FAILED(Encrypt::FromString(credential.ToJson().ToString(), encrypted));
    RETURN_IF_FAILED(AfStreamWrite(stream, encrypted));
  }
  return S_OK;
}

HRESULT ExportWebMap::Load(IStream& stream) {
  int16_t version = 0;
  RETURN_IF_FAILED(AfStreamRead(stream, version));
  // Checked before anything else is read, because the layout that follows is known only up to the
  // current version.
  if (version > kCurrentSaveVersion) return Fail(E_FAIL, "The saved tool is of a newer version, {}.", version);
  int32_t count = 0;
  RETURN_IF_FAILED(AfStreamRead(stream, count));
  for (int32_t i = 0; i < count; ++i) {
    std::string encrypted;
    std::string text;
    JsonObject json;
    RETURN_IF_FAILED(AfStreamRead(stream, encrypted));
    RETURN_IF_FAILED(Encrypt::DecryptString(encrypted, text));
    RETURN_IF_FAILED(JsonObject::Parse(text, json));
    credentials_.push_back(PropertySet::FromJson(json));
  }
  // What was just loaded matches the stream, so nothing needs saving. After a failed read this
  // line is not reached.
  dirty_ = false;
  return S_OK;
}

}  // namespace zandrel
