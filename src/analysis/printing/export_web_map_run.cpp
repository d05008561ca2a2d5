#include "analysis/printing/export_web_map.h"
#include "analysis/printing/parameter_indices.h"
#include "analysis/printing/service_transport.h"
#include "module/hosting/admin_connection.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/mapping/layout/layout_export.h"

namespace zandrel {
namespace {

using namespace WebMapExport;

// The read error that names the layers of a web map that cannot be read.
constexpr int kReadError = 999999;
// The most pixels that one print may have, unless the server says otherwise.
constexpr double kDefaultMaxPrintPixels = 100'000'000;

// The server property "maxPrintPixels", a number or its text; the default outside a server, or without the property.
double MaxPrintPixels() {
  if (!GetServerEnvironment()) return kDefaultMaxPrintPixels;
  ServerAdmin admin;
  JsonObject properties;
  if (FAILED(ZandrelHelper::GetInServerObjectManager(admin)) || FAILED(admin.GetServerProperties(properties))) {
    return kDefaultMaxPrintPixels;
  }
  const JsonValue& limit = properties["maxPrintPixels"];
  const std::optional<double> pixels = limit.IsString() ? ParseDouble(Trim(limit.Text())) : limit.AsDouble();
  return pixels && *pixels > 0 ? *pixels : kDefaultMaxPrintPixels;
}

// S_FALSE for a web map of no text: there is nothing to print.
HRESULT ParseWebMap(IArray& values, JsonObject& web_map, IGPMessages& messages) {
  const std::string text = Trim(GetTextValue(values, kWebMap));
  if (text.size() < 2) return S_FALSE;
  if (const HRESULT hr = JsonObject::Parse(text, web_map); FAILED(hr)) {
    messages.AddError(Message::kWebMapNotJson);
    return hr;
  }
  return S_OK;
}

HRESULT ReportReadErrors(const WebMapReader& reader, HRESULT hr, IGPMessages& messages) {
  if (reader.ErrorCount() > 0) messages.AddError(kReadError, reader.ErrorText("\n"));
  return FAILED(hr) ? hr : reader.ErrorCount() > 0 ? E_FAIL : S_OK;
}

HRESULT CheckResolution(double dpi, double pixels, IGPMessages& messages) {
  if (!(dpi > 0)) {
    const std::string why = fmt::format("The dpi of the web map must be above 0, not {}.", dpi);
    messages.AddError(E_INVALIDARG, why);
    return Fail(E_INVALIDARG, "{}", why);
  }
  if (const double most = MaxPrintPixels(); pixels > most) {
    messages.AddError(Message::kInvalidOutputSize);
    return Fail(E_INVALIDARG, "The print would have {:.0f} pixels, more than the {:.0f} allowed.", pixels, most);
  }
  return S_OK;
}

// A web map without an extent of its own shows what its layers cover, about whose centre its scale applies.
void TakeLayersExtent(const WebMap& map, LayoutOptions& options) {
  if (options.extent) return;
  const std::optional<Envelope> covered = LayersExtent(map);
  if (covered && (options.scale > 0 || (covered->Width() > 0 && covered->Height() > 0))) options.extent = covered;
}

HRESULT MakeExporter(IArray& values, const FileSystemPath& output, std::unique_ptr<Exporter>& exporter) {
  RETURN_IF_FAILED(Exporter::Create(ExportWebMap::FormatCode(GetTextValue(values, kFormat)), exporter));
  exporter->SetFileName(output);
  return S_OK;
}

// The extent that the map-only print shows: the web map's extent, or the one that its scale gives about the extent's
// centre, in the map's spatial reference and of the output's proportions.
HRESULT MapOnlyView(const LayoutOptions& options, const ExportOptions& size, const SpatialReference& reference,
                    MapView& view) {
  view = {.width = size.width, .height = size.height, .dpi = size.dpi};
  if (!options.extent) return Fail(E_INVALIDARG, "The web map gives no extent in its map options.");
  return SetViewExtent(*options.extent, options.scale, reference, view);
}

}  // namespace

HRESULT ExportWebMap::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) {
  FileSystemPath output(GetTextValue(values, kOutputFile));
  if (output.IsEmpty() || MustUseScratchOutput()) output = ScratchOutputPath(values, &env);
  output = output.WithExtension("." + FormatExtension(GetTextValue(values, kFormat)));
  SetValue(values, kOutputFile, output.Text());

  const std::string template_name = Trim(GetTextValue(values, kTemplate));
  const HRESULT hr = template_name.empty() || EqualsNoCase(template_name, "MAP_ONLY")
                         ? ExportMapOnly(values, output, messages, cancel)
                         : ExportWithTemplate(values, template_name, output, messages, cancel);
  if (SUCCEEDED(hr) && IsCancelled(cancel)) return Fail(E_ABORT, "The print was cancelled.");
  return hr;
}

HRESULT ExportWebMap::ExportWithTemplate(IArray& values, const std::string& template_name, const FileSystemPath& output,
                                         IGPMessages& messages, ITrackCancel* cancel) {
  JsonObject web_map;
  const HRESULT parsed = ParseWebMap(values, web_map, messages);
  if (parsed != S_OK) return SUCCEEDED(parsed) ? S_OK : parsed;
  // A name with a path in it would reach any map document of the machine.
  if (!FileSystemPath::IsPlainName(template_name) || template_name.find("..") != std::string::npos) {
    SetBadParameter(messages, kTemplate, Message::kNoLayoutTemplates, LoadString(StringId::kLayoutTemplate),
                    template_name);
    return Fail(E_INVALIDARG, "The layout template '{}' must be a plain name, without a folder.", template_name);
  }
  const std::string folder_text = GetTextValue(values, kTemplatesFolder);
  const FileSystemPath folder = folder_text.empty() ? DefaultTemplatesFolder() : FileSystemPath(folder_text);
  FileSystemPath template_path;
  RETURN_IF_FAILED(folder.Child(template_name + ".mxd", template_path));

  HttpServiceTransport transport(credentials_);
  WebMapReader reader(transport);
  PrintDocument document;
  const HRESULT made = reader.MakeDocument(web_map, template_path, output.Parent(), document);
  // The document is the reader's copy of the template, which goes whatever happens.
  struct CopyRemover {
    const FileSystemPath& path;
    ~CopyRemover() {
      if (!path.IsEmpty()) IgnoreFailure(path.Delete());
    }
  } remover{document.path};
  RETURN_IF_FAILED(ReportReadErrors(reader, made, messages));

  ExportOptions export_options;
  LayoutOptions layout_options;
  std::vector<std::string> errors;
  IgnoreFailure(ReadExportOptions(web_map, export_options, errors));
  if (const HRESULT hr = ReadLayoutOptions(web_map, layout_options, errors); FAILED(hr)) {
    messages.AddError(hr, Join(errors, "\t"));
    return hr;
  }
  TakeLayersExtent(document.map, layout_options);
  int width = 0;
  int height = 0;
  PagePixels(document.layout, export_options.dpi, width, height);
  RETURN_IF_FAILED(CheckResolution(export_options.dpi, static_cast<double>(width) * height, messages));
  std::unique_ptr<Exporter> exporter;
  RETURN_IF_FAILED(MakeExporter(values, output, exporter));
  return ExportLayout(transport, document, layout_options, export_options.dpi, *exporter, cancel, errors);
}

HRESULT ExportWebMap::ExportMapOnly(IArray& values, const FileSystemPath& output, IGPMessages& messages,
                                    ITrackCancel* cancel) {
  JsonObject web_map;
  const HRESULT parsed = ParseWebMap(values, web_map, messages);
  if (parsed != S_OK) return SUCCEEDED(parsed) ? S_OK : parsed;
  HttpServiceTransport transport(credentials_);
  WebMapReader reader(transport);
  WebMap map;
  RETURN_IF_FAILED(ReportReadErrors(reader, reader.Load(web_map, map), messages));

  ExportOptions size;
  std::vector<std::string> errors;
  const HRESULT read = ReadExportOptions(web_map, size, errors);
  if (FAILED(read) || size.width <= 0 || size.height <= 0) {
    messages.AddError(Message::kInvalidOutputSize);
    return Fail(E_INVALIDARG, "{}", MessageText(Message::kInvalidOutputSize));
  }
  RETURN_IF_FAILED(CheckResolution(size.dpi, static_cast<double>(size.width) * size.height, messages));
  LayoutOptions options;
  if (const HRESULT hr = ReadLayoutOptions(web_map, options, errors); FAILED(hr)) {
    messages.AddError(hr, Join(errors, "\t"));
    return hr;
  }
  TakeLayersExtent(map, options);
  MapView view;
  RETURN_IF_FAILED(MapOnlyView(options, size, map.spatial_reference, view));
  std::unique_ptr<Exporter> exporter;
  RETURN_IF_FAILED(MakeExporter(values, output, exporter));
  exporter->SetResolution(size.dpi);
  exporter->SetPixelBounds(size.width, size.height);
  PrintSurface* surface = nullptr;
  RETURN_IF_FAILED(exporter->StartExporting(surface));
  RETURN_IF_FAILED(DrawWebMap(transport, map, view, *surface, cancel, errors));
  return exporter->FinishExporting();
}

}  // namespace zandrel
