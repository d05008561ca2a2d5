#include "platform/raster/dataset_reference.h"

#include <cpl_http.h>
#include <gdal_priv.h>
#include <gdal_rat.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/framework/text/url_guard.h"
#include "platform/geodatabase/feature_set_import.h"
#include "platform/geodatabase/json/field_json.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/gdal_support.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

// Takes the "token" parameter out of a URL's query.
std::string TakeToken(std::string_view url, std::string& token) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  const size_t hash = url.find('#', question);
  const std::string_view query = url.substr(question + 1, hash == std::string_view::npos ? hash : hash - question - 1);
  std::vector<std::string> kept;
  for (const std::string& parameter : Split(query, '&')) {
    if (StartsWithNoCase(parameter, "token=")) {
      token = PercentDecode(std::string_view(parameter).substr(6));
    } else if (!parameter.empty()) {
      kept.push_back(parameter);
    }
  }
  std::string result(url.substr(0, question));
  if (!kept.empty()) result += "?" + Join(kept, "&");
  return result;
}

std::string WithToken(std::string_view url, std::string_view token) {
  if (token.empty()) return std::string(url);
  const size_t question = url.find('?');
  return fmt::format("{}{}token={}", url, question != std::string_view::npos && question > 0 ? '&' : '?',
                     PercentEncode(token));
}

std::string WithJsonFormat(std::string_view url, std::string_view resource = {}) {
  std::string base(url);
  std::string query;
  if (const size_t question = base.find('?'); question != std::string::npos) {
    query = base.substr(question + 1);
    base.resize(question);
  }
  while (base.ends_with('/')) base.pop_back();
  base += resource;
  return base + "?" + (query.empty() ? "" : query + "&") + "f=json";
}

// Fetches a service's answer, with the token when there is one. No message carries the token.
HRESULT FetchBytes(std::string_view url, std::string_view token, std::string& bytes) {
  RETURN_IF_FAILED(CheckUrlHostAllowed(url));
  InitializeGdal();
  const std::string request = WithToken(url, token);
  const char* options[] = {"TIMEOUT=60", nullptr};
  CPLHTTPResult* result = CPLHTTPFetch(request.c_str(), const_cast<char**>(options));
  const ScopeExit release([&] { CPLHTTPDestroyResult(result); });
  CPLErrorReset();
  if (!result || result->nStatus != 0 || !result->pabyData) {
    return Fail(E_FAIL, "The service '{}' does not answer.", UrlWithoutSecrets(url));
  }
  bytes.assign(reinterpret_cast<const char*>(result->pabyData), result->nDataLen);
  return S_OK;
}

HRESULT FetchJson(std::string_view url, std::string_view token, JsonObject& reply) {
  std::string text;
  RETURN_IF_FAILED(FetchBytes(url, token, text));
  const std::string shown = UrlWithoutSecrets(url);
  if (FAILED(JsonObject::Parse(text, reply))) return Fail(E_FAIL, "The service '{}' does not answer in JSON.", shown);
  if (reply.Has("error")) {
    return Fail(E_FAIL, "The service '{}' refuses: {}", shown, MaskTokens(reply["error"]["message"].Text()));
  }
  return S_OK;
}

HRESULT OpenImageService(const std::string& url, std::string_view token, RasterDescription& raster) {
  JsonObject reply;
  RETURN_IF_FAILED(FetchJson(WithJsonFormat(url), token, reply));
  Envelope extent;
  if (FAILED(FromJson(reply["extent"].Members(), extent))) {
    return Fail(E_FAIL, "The image service '{}' gives no extent.", UrlWithoutSecrets(url));
  }
  raster.extent = extent;
  raster.cell_size = {reply["pixelSizeX"].AsDouble().value_or(0), reply["pixelSizeY"].AsDouble().value_or(0)};
  raster.band_count = reply["bandCount"].AsInt().value_or(1);
  return S_OK;
}

HRESULT OpenFeatureLayer(const std::string& url, std::string_view token, FeatureLayerDescription& layer) {
  JsonObject reply;
  RETURN_IF_FAILED(FetchJson(WithJsonFormat(url), token, reply));
  if (FAILED(FromJson(reply["extent"].Members(), layer.extent))) layer.extent = {};
  const std::string type = reply["geometryType"].Text();
  layer.shape_type = ParseGeometryType(type).value_or(GeometryType::kPoint);
  JsonObject count;
  const std::string count_url = WithJsonFormat(url, "/query") + "&where=1%3D1&returnCountOnly=true";
  RETURN_IF_FAILED(FetchJson(count_url, token, count));
  layer.feature_count = count["count"].AsInt64().value_or(0);
  return S_OK;
}

// The arrays of two dimensions of space and at least one more, with the product of the others.
void ReadMultidimensionalVariables(const std::string& path, std::vector<MultidimensionalVariable>& variables) {
  const GDALDatasetUniquePtr multidimensional(
      GDALDataset::Open(path.c_str(), GDAL_OF_MULTIDIM_RASTER | GDAL_OF_READONLY));
  CPLErrorReset();
  if (!multidimensional) return;
  const std::shared_ptr<GDALGroup> root = multidimensional->GetRootGroup();
  if (!root) return;
  for (const std::string& name : root->GetMDArrayNames()) {
    const std::shared_ptr<GDALMDArray> array = root->OpenMDArray(name);
    if (!array || array->GetDimensionCount() < 3) continue;
    int64_t slices = 1;
    const auto& dimensions = array->GetDimensions();
    for (size_t i = 0; i + 2 < dimensions.size(); ++i) slices *= static_cast<int64_t>(dimensions[i]->GetSize());
    variables.push_back({name, slices});
  }
}

std::optional<std::vector<double>> ReadAttributeCounts(GDALRasterBand& band) {
  GDALRasterAttributeTable* table = band.GetDefaultRAT();
  if (!table) return std::nullopt;
  for (int column = 0; column < table->GetColumnCount(); ++column) {
    if (!EqualsNoCase(table->GetNameOfCol(column), "Count")) continue;
    std::vector<double> counts;
    counts.reserve(static_cast<size_t>(table->GetRowCount()));
    for (int row = 0; row < table->GetRowCount(); ++row) counts.push_back(table->GetValueAsDouble(row, column));
    return counts;
  }
  return std::nullopt;
}

// S_FALSE when the file holds no raster.
HRESULT OpenRasterFile(const std::string& path, RasterDescription& raster) {
  InitializeGdal();
  const GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  CPLErrorReset();
  if (!dataset || dataset->GetRasterCount() == 0) {
    std::vector<MultidimensionalVariable> variables;
    ReadMultidimensionalVariables(path, variables);
    if (variables.empty()) return S_FALSE;
  }
  std::array<double, 6> to_map{0, 1, 0, 0, 0, -1};
  if (dataset && dataset->GetGeoTransform(to_map.data()) != CE_None) to_map = {0, 1, 0, 0, 0, -1};
  const int width = dataset ? dataset->GetRasterXSize() : 0;
  const int height = dataset ? dataset->GetRasterYSize() : 0;
  raster.extent = {.spatial_reference = dataset ? FromOgr(dataset->GetSpatialRef()) : SpatialReference()};
  for (const int column : {0, width}) {
    for (const int row : {0, height}) {
      const double x = to_map[0] + to_map[1] * column + to_map[2] * row;
      const double y = to_map[3] + to_map[4] * column + to_map[5] * row;
      raster.extent = raster.extent.Union({x, y, x, y});
    }
  }
  raster.cell_size = {std::hypot(to_map[1], to_map[4]), std::hypot(to_map[2], to_map[5])};
  raster.band_count = dataset ? dataset->GetRasterCount() : 0;
  ReadMultidimensionalVariables(path, raster.variables);
  // Each slice of a multidimensional file comes as a band of the classic view: it is one band of many slices.
  if (!raster.variables.empty()) raster.band_count = 1;
  if (dataset && dataset->GetRasterCount() > 0)
    raster.attribute_counts = ReadAttributeCounts(*dataset->GetRasterBand(1));
  return S_OK;
}

}  // namespace

bool IsDatasetURL(std::string_view text) {
  if (!IsUrl(text)) return false;
  const std::optional<Url> url = ParseUrl(text);
  if (!url) return false;
  return ContainsNoCase(url->path, "/ImageServer") || ContainsNoCase(url->path, "/FeatureServer") ||
         ContainsNoCase(url->path, "/MapServer");
}

HRESULT DatasetReference::FromPathOrUrl(std::string_view text, DatasetReference& reference, std::string& token) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty() || trimmed.starts_with('{') || trimmed.starts_with('[')) {
    return Fail(E_INVALIDARG, "A dataset is named by a path or a URL.");
  }
  reference = {};
  if (zandrel::IsUrl(trimmed)) {
    if (!ParseUrl(trimmed)) return Fail(E_INVALIDARG, "The URL '{}' cannot be read.", UrlWithoutSecrets(trimmed));
    reference.location_ = TakeToken(trimmed, token);
    reference.is_url_ = true;
  } else {
    reference.location_ = FileSystemPath(trimmed).Text();
  }
  return S_OK;
}

HRESULT DatasetReference::FromJson(std::string_view text, DatasetReference& reference, std::string& token) {
  JsonObject object;
  if (FAILED(JsonObject::Parse(text, object))) return Fail(E_INVALIDARG, "A dataset's JSON cannot be read.");
  std::string location;
  for (const char* key : {"url", "uri", "path"}) {
    if (object[key].IsString()) {
      location = object[key].Text();
      break;
    }
  }
  if (location.empty()) return Fail(E_INVALIDARG, "A dataset's JSON names no url, uri or path.");
  std::string own_token;
  RETURN_IF_FAILED(FromPathOrUrl(location, reference, own_token));
  token = object["serviceToken"].IsString() ? object["serviceToken"].Text() : own_token;
  return S_OK;
}

HRESULT MakeDatasetReference(std::string_view text, DatasetReference& reference, std::string& token) {
  token.clear();
  if (SUCCEEDED(DatasetReference::FromPathOrUrl(text, reference, token))) return S_OK;
  return DatasetReference::FromJson(text, reference, token);
}

int64_t RasterDescription::CountSlices(const std::vector<std::string>& variable_filter) const {
  if (variables.empty()) return 1;
  int64_t slices = 0;
  for (const MultidimensionalVariable& variable : variables) {
    const bool wanted = variable_filter.empty() || std::ranges::any_of(variable_filter, [&](const std::string& name) {
                          return EqualsNoCase(name, variable.name);
                        });
    if (wanted) slices += variable.slices;
  }
  return slices;
}

namespace {

// Whether a URL leads to an image service: by its path, or else by the description that its server gives of it, so
// that the server answers whatever the URL looks like. S_FALSE for a feature layer.
HRESULT IsImageServiceUrl(const std::string& location, std::string_view token) {
  const std::optional<Url> url = ParseUrl(location);
  if (url && ContainsNoCase(url->path, "/ImageServer")) return S_OK;
  if (IsDatasetURL(location)) return S_FALSE;
  JsonObject reply;
  RETURN_IF_FAILED(FetchJson(WithJsonFormat(location), token, reply));
  if (reply.Has("pixelType") || reply.Has("bandCount")) return S_OK;
  if (reply.Has("geometryType")) return S_FALSE;
  return Fail(E_INVALIDARG, "The URL '{}' names no image service or feature layer.", UrlWithoutSecrets(location));
}

HRESULT OpenServiceDataset(const DatasetReference& reference, std::string_view token, Dataset& dataset) {
  const std::string& location = reference.Location();
  const HRESULT image = IsImageServiceUrl(location, token);
  RETURN_IF_FAILED(image);
  if (image == S_OK) return OpenImageService(location, token, dataset.raster);
  dataset.kind = DatasetKind::kFeatureClass;
  RETURN_IF_FAILED(OpenFeatureLayer(location, token, dataset.layer));
  // Lines and polygons are measured by their shapes, so their rows are read, into memory, in the layer's reference.
  if (dataset.layer.shape_type == GeometryType::kPolygon || dataset.layer.shape_type == GeometryType::kPolyline) {
    WorkspacePtr workspace;
    RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kMemory, {}, workspace));
    RETURN_IF_FAILED(FetchFeatureLayerRows(reference, token, *workspace, {}, dataset.feature_class));
  }
  return S_OK;
}

}  // namespace

HRESULT OpenDataset(const DatasetReference& reference, std::string_view token, Dataset& dataset) {
  dataset = {.reference = reference};
  if (reference.IsEmpty()) return Fail(E_INVALIDARG, "No dataset is named.");
  const std::string& location = reference.Location();
  if (reference.IsUrl()) return OpenServiceDataset(reference, token, dataset);
  const FileSystemPath path(location);
  if (path.Exists() && !path.IsDirectory()) {
    const HRESULT hr = OpenRasterFile(path.Native(), dataset.raster);
    if (hr == S_OK) return S_OK;
  }
  dataset.kind = DatasetKind::kFeatureClass;
  TablePtr table;
  RETURN_IF_FAILED(Table::Open(path, table));
  if (!table->IsFeatureClass()) return Fail(E_INVALIDARG, "'{}' is neither a raster nor a feature class.", location);
  dataset.feature_class = table;
  return S_OK;
}

HRESULT FetchImageServiceCells(const DatasetReference& reference, std::string_view token, const FileSystemPath& file) {
  const std::optional<Url> url = ParseUrl(reference.Location());
  if (!reference.IsUrl() || !url || !ContainsNoCase(url->path, "/ImageServer")) {
    return Fail(E_INVALIDARG, "'{}' is not an image service.", UrlWithoutSecrets(reference.Location()));
  }
  RasterDescription raster;
  RETURN_IF_FAILED(OpenImageService(reference.Location(), token, raster));
  const Envelope& extent = raster.extent;
  if (extent.IsEmpty() || !(raster.cell_size.x > 0) || !(raster.cell_size.y > 0)) {
    return Fail(E_FAIL, "The image service '{}' gives no cell size.", UrlWithoutSecrets(reference.Location()));
  }
  const auto columns = static_cast<int64_t>(std::llround(extent.Width() / raster.cell_size.x));
  const auto rows = static_cast<int64_t>(std::llround(extent.Height() / raster.cell_size.y));
  const std::string reference_text = ToJson(extent.spatial_reference).ToString();
  const std::string request = fmt::format("{}&bbox={},{},{},{}&bboxSR={}&size={},{}&format=tiff",
                                          WithJsonFormat(reference.Location(), "/exportImage"), extent.xmin,
                                          extent.ymin, extent.xmax, extent.ymax, PercentEncode(reference_text),
                                          std::max<int64_t>(columns, 1), std::max<int64_t>(rows, 1));
  std::string bytes;
  // The answer is the image itself, not its description in JSON.
  std::string image_request = request;
  image_request.replace(image_request.find("f=json"), 6, "f=image");
  RETURN_IF_FAILED(FetchBytes(image_request, token, bytes));
  if (!bytes.starts_with("II*") && !bytes.starts_with("MM\0*") && !bytes.starts_with("II+") &&
      !bytes.starts_with("MM\0+")) {
    JsonObject reply;
    const std::string why = SUCCEEDED(JsonObject::Parse(bytes, reply)) ? MaskTokens(reply["error"]["message"].Text())
                                                                       : std::string("not a GeoTIFF");
    return Fail(E_FAIL, "The image service '{}' gives no cells: {}", UrlWithoutSecrets(reference.Location()), why);
  }
  RETURN_IF_FAILED(file.Parent().CreateDirectories());
  return file.Write(bytes);
}

HRESULT FetchFeatureLayerRows(const DatasetReference& reference, std::string_view token, Workspace& workspace,
                              const SpatialReference& output, TablePtr& table) {
  const std::string& location = reference.Location();
  const std::optional<Url> url = ParseUrl(location);
  if (!reference.IsUrl() || !url || ContainsNoCase(url->path, "/ImageServer") || !IsDatasetURL(location)) {
    return Fail(E_INVALIDARG, "'{}' is not a feature service layer.", UrlWithoutSecrets(location));
  }
  JsonObject layer;
  RETURN_IF_FAILED(FetchJson(WithJsonFormat(location), token, layer));
  Fields fields;
  for (const JsonValue& element : layer["fields"].Elements()) {
    Field field;
    RETURN_IF_FAILED(ToField(element.Members(), field));
    fields.push_back(std::move(field));
  }
  FeatureSetImport import{.geometry_type = GeometryTypeFromRest(layer["geometryType"].Text()),
                          .output_spatial_reference = output};
  if (const std::optional<JsonObject> own = layer["extent"]["spatialReference"].AsObject()) {
    IgnoreFailure(FromJson(*own, import.source_spatial_reference));
    ClearErrorInfo();
  }
  const std::string name = Trim(layer["name"].Text());
  RETURN_IF_FAILED(
      FreeTableName(workspace, FileSystemPath::IsPlainName(name) && !name.empty() ? name : "layer", import.table_name));
  std::string query = WithJsonFormat(location, "/query") + "&where=1%3D1&outFields=*";
  if (!output.IsUnknown()) query += "&outSR=" + PercentEncode(ToJson(output).ToString());
  std::string text;
  RETURN_IF_FAILED(FetchBytes(query, token, text));
  JsonObject reply;
  if (SUCCEEDED(JsonObject::Parse(text, reply)) && reply.Has("error")) {
    return Fail(E_FAIL, "The layer '{}' refuses: {}", UrlWithoutSecrets(location),
                MaskTokens(reply["error"]["message"].Text()));
  }
  JsonStreamReader reader;
  RETURN_IF_FAILED(reader.OpenText(std::move(text)));
  return ImportFeatureSet(reader, workspace, fields, import, table);
}

HRESULT ProjectCellSize(double& x, double& y, const SpatialReference& from, const SpatialReference& to,
                        const Envelope& extent) {
  if (from.IsUnknown() || to.IsUnknown() || from == to || extent.IsEmpty()) return S_OK;
  Envelope source = extent;
  if (source.spatial_reference.IsUnknown()) source.spatial_reference = from;
  if (!(source.spatial_reference == from)) RETURN_IF_FAILED(Project(extent, from, source));
  const double cx = (source.xmin + source.xmax) / 2;
  const double cy = (source.ymin + source.ymax) / 2;
  const Envelope cell{cx, cy, cx + x, cy + y, from};
  Envelope projected;
  RETURN_IF_FAILED(Project(cell, to, projected));
  x = projected.Width();
  y = projected.Height();
  return S_OK;
}

}  // namespace zandrel
