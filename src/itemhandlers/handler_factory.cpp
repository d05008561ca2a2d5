/*
 * Chooses and runs the handler that publishes, analyzes or generates from a portal item. Static
 * tables pair a type or a text with a maker function, and one shared search finds the row and
 * calls its maker with the context. For publishing, the start record is filled from the options
 * before the handler is made; the handler is then initialised and either deploys a package or
 * publishes. Services derived from a feature service take a shorter path without that record. The
 * publish options are one object shared by the caller, the steps here and the handler, so a change
 * made by one is seen by the next.
 */
#include "itemhandlers/handler_factory.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "handlers/packages/compact_tile_package_handler.h"
#include "handlers/packages/tile_package_handler.h"
#include "handlers/packages/vector_tile_package_handler.h"
#include "handlers/scene/scene_package_handler_manager.h"
#include "handlers/scene/scene_package_handler_tarrowind.h"
#include "handlers/services/bds_map_handler.h"
#include "handlers/services/dynamic_map_handler.h"
#include "handlers/services/scene_handler.h"
#include "handlers/services/service_handler.h"
#include "handlers/services/tiles_handler.h"
#include "handlers/services/vector_tiles_handler.h"
#include "itemhandlers/csv/csv_file_handler.h"
#include "itemhandlers/excel/excel_handler.h"
#include "itemhandlers/feature_collection_handler.h"
#include "itemhandlers/files/geojson_handler.h"
#include "itemhandlers/files/shapefile_handler.h"
#include "itemhandlers/files/sqlite_handler.h"
#include "itemhandlers/geocoding/tabular_geocoding.h"
#include "itemhandlers/geodatabase_handlers.h"
#include "itemhandlers/gpx_handler.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr ServerLogger kFactoryLog{"GPPublishPortalService.Execute.PublishOthers"};
constexpr ServerLogger kInitLog{"PublishPortalService.Execute.GetInitParams"};

struct Keyword {
  std::string_view text;
  PortalFileType type;
};

// Both lookups take the first match, so the order counts where a type has two keywords: "SD" is
// understood as input, but kServiceDefinition is written back as "SERVICEDEFINITION". kUnknown has
// no row, which is why its keyword is empty.
constexpr std::array kKeywords{
    Keyword{"SERVICEDEFINITION", PortalFileType::kServiceDefinition},
    Keyword{"SD", PortalFileType::kServiceDefinition},
    Keyword{"CSV", PortalFileType::kCsv},
    Keyword{"SHAPEFILE", PortalFileType::kShapefile},
    Keyword{"FEATURECOLLECTION", PortalFileType::kFeatureCollection},
    Keyword{"FEATURESERVICE", PortalFileType::kFeatureService},
    Keyword{"MAPSERVICE", PortalFileType::kMapService},
    Keyword{"FILEGEODATABASE", PortalFileType::kFileGeodatabase},
    Keyword{"SQLITEGEODATABASE", PortalFileType::kSqliteGeodatabase},
    Keyword{"SCENEPACKAGE", PortalFileType::kScenePackage},
    Keyword{"GEOPACKAGE", PortalFileType::kGeoPackage},
    Keyword{"GEOJSON", PortalFileType::kGeoJson},
    Keyword{"TILEPACKAGE", PortalFileType::kTilePackage},
    Keyword{"VECTORTILEPACKAGE", PortalFileType::kVectorTilePackage},
    Keyword{"EXCEL", PortalFileType::kExcel},
    Keyword{"COMPACTTILEPACKAGE", PortalFileType::kCompactTilePackage},
};

// The comparison comes from the caller because the tables have keys of different kinds, an enum or
// a text. The first matching row wins, so a second row with the same key would never be reached.
// Null tells the caller that no row matched; it reports no error itself.
template <class Row, class Key>
HandlerPtr Create(std::span<const Row> rows, const Key& key, const HandlerContext& context, auto matches) {
  for (const Row& row : rows) {
    if (matches(row, key)) return row.make(context);
  }
  return nullptr;
}

// A tenant of the online service has its scene made from its source's description; any other from the source itself.
HandlerPtr MakeSceneServiceHandler(const HandlerContext& context) {
  // The presence of "tenantInfo" decides, whatever its value. The pointer is tested first because
  // a context may come without options.
  if (context.publish_options && context.publish_options->Has("tenantInfo")) {
    return MakeHandler<FeatureServiceToSceneVanuHandler>(context);
  }
  return MakeHandler<FeatureServiceToSceneHandler>(context);
}

// Tells the user through the run's messages and gives the caller the same text with E_FAIL. The
// text is passed as an argument to "{}", so braces in a translated string are not read as
// placeholders.
HRESULT InvalidPublishOptions(const ServerMsgMgr& messages) {
  const std::string text = LoadString(StringId::kInvalidPortalPublishOptions);
  messages.AddError(Message::kExecutionFailed, text);
  return Fail(E_FAIL, "{}", text);
}

}  // namespace

PortalFileType GetPortalFileType(std::string_view keyword) {
  for (const Keyword& entry : kKeywords) {
    if (EqualsNoCase(keyword, entry.text)) return entry.type;
  }
  return PortalFileType::kUnknown;
}

std::string_view PortalFileTypeKeyword(PortalFileType type) {
  // The long name of a service definition comes first.
  for (const Keyword& entry : kKeywords) {
    if (entry.type == type) return entry.text;
  }
  return {};
}

bool IsPackageFileType(PortalFileType type) {
  // Bits 9, 12, 13 and 15 make 0x200 + 0x1000 + 0x2000 + 0x8000 = 0xB200. A new package type needs
  // its bit here, or `RunPublishHandler` would call `Publish` for it.
  constexpr unsigned kPackageMask = 0xB200;  // Codes 9, 12, 13 and 15.
  const auto code = static_cast<unsigned>(ToCode(type));
  // Shifting brings the bit of the code to the lowest place: for 12 the mask becomes binary 1011,
  // which ends in 1, a package; for 14 it becomes binary 10, which ends in 0, not one. The bound
  // comes first since a shift by the width of the type or more is undefined; a negative code turns
  // into a huge unsigned number and fails it too.
  return code < 16 && ((kPackageMask >> code) & 1U) != 0;
}

namespace {

// A handler of tabular items (CSV files and workbooks), which locates rows by their addresses too.
template <class Handler>
HandlerPtr MakeTabularHandler(const HandlerContext& context) {
  // Held by its own class until the geocoding is set, and converted to the base pointer on return.
  // The geocoding is thus in place before a caller can start the handler.
  auto handler = std::make_unique<Handler>(context.messages, context.work_folder, context.server);
  handler->SetAddressGeocoding(MakeAddressGeocoding());
  return handler;
}

// A scene layer package goes into the document store, or into an object tree when the server is containerised.
HandlerPtr MakeScenePackageHandler(const HandlerContext& context) {
  if (context.tarrowind) return MakeHandler<ScenePackageHandlerTarrowind>(context);
  return MakeHandler<ScenePackageHandlerManager>(context);
}

}  // namespace

// The tables of handlers. Keep one row to a line, so that rows added side by side do not collide.

std::span<const PublishHandlerRow> PublishHandlers() {
  // Packages are deployed, the other types published.
  static const std::vector<PublishHandlerRow> rows{
      // clang-format off
      {PortalFileType::kServiceDefinition, MakeHandler<SDHandler>},
      {PortalFileType::kFeatureCollection, MakeHandler<FeatureCollectionHandler>},
      {PortalFileType::kFileGeodatabase, MakeHandler<FileGdbHandler>},
      {PortalFileType::kGeoPackage, MakeHandler<GeopackageHandler>},
      {PortalFileType::kShapefile, MakeHandler<ShapefileHandler>},
      {PortalFileType::kGeoJson, MakeHandler<GeoJsonHandler>},
      {PortalFileType::kCsv, MakeTabularHandler<CsvFileHandler>},
      {PortalFileType::kExcel, MakeTabularHandler<ExcelHandler>},
      {PortalFileType::kTilePackage, MakeHandler<TilePackageHandler>},
      {PortalFileType::kVectorTilePackage, MakeHandler<VectorTilePackageHandler>},
      {PortalFileType::kCompactTilePackage, MakeHandler<CompactTilePackageHandler>},
      {PortalFileType::kScenePackage, MakeScenePackageHandler},
      {PortalFileType::kSqliteGeodatabase, MakeHandler<SqliteHandler>},
      // clang-format on
  };
  // The span merely points at the rows. They are static, built on the first call and kept until
  // the program ends; a span over a local vector would dangle. The other three tables work the
  // same way.
  return rows;
}

// "HostedMapService" and "WFS" share a handler class. The maker is not told which row was chosen,
// but the handler is later given the publish options, where "outputType" still stands.
std::span<const DerivedServiceHandlerRow> DerivedServiceHandlers() {
  static const std::vector<DerivedServiceHandlerRow> rows{
      // clang-format off
      {"Tiles", MakeHandler<FeatureServiceToTilesHandler>},
      {"HostedMapService", MakeHandler<FeatureServiceToDynMSHandler>},
      {"WFS", MakeHandler<FeatureServiceToDynMSHandler>},
      {"BDSMapService", MakeHandler<FeatureServiceToBdsMSHandler>},
      {"SceneService", MakeSceneServiceHandler},
      {"VectorTiles", MakeHandler<FeatureServiceToVectorHandler>},
      // clang-format on
  };
  return rows;
}

// The analyze tool offers its users a fixed list of file types, so a new row here has to be added
// to that list as well.
std::span<const ItemToolHandlerRow> AnalyzeHandlers() {
  static const std::vector<ItemToolHandlerRow> rows{
      // clang-format off
      {"excel", MakeTabularHandler<ExcelHandler>},
      {"shapefile", MakeHandler<ShapefileHandler>},
      {"csv", MakeTabularHandler<CsvFileHandler>},
      // clang-format on
  };
  return rows;
}

// The generate tool checks the file type against a list of its own before it comes here, so a row
// that is missing from that list can't be reached through the tool. "gpx" is matched as plain text
// and has no PortalFileType.
std::span<const ItemToolHandlerRow> GenerateHandlers() {
  static const std::vector<ItemToolHandlerRow> rows{
      // clang-format off
      {"gpx", MakeHandler<GpxHandler>},
      {"shapefile", MakeHandler<ShapefileHandler>},
      {"geojson", MakeHandler<GeoJsonHandler>},
      {"csv", MakeTabularHandler<CsvFileHandler>},
      // clang-format on
  };
  return rows;
}

// Null for kUnknown, and also for kFeatureService and kMapService, which have keywords but no row
// in the publish table.
HandlerPtr CreatePublishHandler(PortalFileType type, const HandlerContext& context) {
  return Create(PublishHandlers(), type, context,
                [](const PublishHandlerRow& row, PortalFileType wanted) { return row.type == wanted; });
}

HandlerPtr CreateDerivedServiceHandler(std::string_view output_type, const HandlerContext& context) {
  return Create(DerivedServiceHandlers(), output_type, context,
                [](const DerivedServiceHandlerRow& row, std::string_view wanted) {
                  return EqualsNoCase(row.output_type, wanted);
                });
}

HandlerPtr CreateAnalyzeHandler(std::string_view file_type, const HandlerContext& context) {
  return Create(AnalyzeHandlers(), file_type, context, [](const ItemToolHandlerRow& row, std::string_view wanted) {
    return EqualsNoCase(row.file_type, wanted);
  });
}

HandlerPtr CreateGenerateHandler(std::string_view file_type, const HandlerContext& context) {
  return Create(GenerateHandlers(), file_type, context, [](const ItemToolHandlerRow& row, std::string_view wanted) {
    return EqualsNoCase(row.file_type, wanted);
  });
}

// Looks for the data in a fixed order and stops at the first hit: an upload, then "sourceUrl",
// then an inline feature collection. The output type is copied before that, so it is set whichever
// source is used.
HRESULT GetInitParams(const ServerMsgMgr& messages, JsonObject& publish_options, PortalFileType type,
                      std::string_view upload_id, PortalHandlerInitParams& params) {
  if (const std::string output_type = publish_options["outputType"].Text(); !output_type.empty()) {
    params.outputType = output_type;
    kInitLog.Log(LogLevel::kStep, LogCode::kStep, "Output type passed in by client: {}", output_type);
  }
  const std::string source_url = publish_options["sourceUrl"].Text();
  // "-1" stands for no upload. Any other text counts as an upload id, and the options are then
  // left as they are, even if they hold a "sourceUrl".
  if (!EqualsNoCase(upload_id, "-1")) {
    params.uploadItemId = std::string(upload_id);
    kInitLog.Log(LogLevel::kStep, LogCode::kStep, "Input is non-. Using upload id");
    return S_OK;
  }
  if (!source_url.empty()) {
    params.sourceUrl = source_url;
    kInitLog.Log(LogLevel::kStep, LogCode::kStep,
                 "Input is shp, csv, feature collection, or filegdb. Get pubOptions.sourceUrl and pubOptions.fileName");
    params.fileName = publish_options["fileName"].Text();
    // The name sent by the client wins; otherwise one is derived from the type's code. Failing to
    // derive one does not end the run here.
    if (params.fileName.empty()) IgnoreFailure(PortalFileHandler::GetDataFileName(ToCode(type), params.fileName));
    // The handler later receives this same options object, so the address is taken out once the
    // record holds it. `source_url` is a copy and is not affected.
    publish_options.Remove("sourceUrl");
    return S_OK;
  }
  // A feature collection is the one type whose data may lie within the options, so with neither an
  // upload nor an address the other types end here.
  if (type != PortalFileType::kFeatureCollection) return InvalidPublishOptions(messages);
  std::optional<JsonObject> collection = publish_options["featureCollection"].AsObject();
  kInitLog.Log(LogLevel::kStep, LogCode::kStep, "Input is feature collection with data embedded in pubOptions");
  if (!collection) return Fail(E_FAIL, "The publish options hold neither a source URL nor a feature collection.");
  params.featureCollection = std::move(collection);
  // Unlike above, a failure to derive the file name is returned to the caller here.
  return PortalFileHandler::GetDataFileName(ToCode(type), params.fileName);
}

HRESULT RunPublishHandler(PortalFileHandler& handler, const PublishHandlerRequest& request,
                          const PortalHandlerInitParams& params, std::string& result) {
  std::optional<PropertySet> geocode_options;
  // Geocoding options are optional, so trouble in reading them does not stop the publishing.
  IgnoreFailure(PortalFileHandler::ReadGeocodeOptions(request.publish_options, geocode_options));
  kFactoryLog.Log(LogLevel::kStep, LogCode::kStep, "Initializing handler");
  RETURN_IF_FAILED(handler.Init(params));
  // Stands in for absent parameters, so that handlers can take a reference. It is static and
  // const, and therefore shared between runs without being changed.
  static const JsonObject kNoParameters;
  const JsonObject& parameters = request.publish_parameters != nullptr ? *request.publish_parameters : kNoParameters;
  // The type of the request decides, not the class of the handler, so a caller that makes its own
  // handler has to pass a request of the matching type.
  if (IsPackageFileType(request.type)) {
    return handler.DoDeployPackage(parameters, geocode_options, request.publish_options, result);
  }
  return handler.Publish(parameters, geocode_options, request.publish_options, result);
}

HRESULT PublishWithHandler(const PublishHandlerRequest& request, const HandlerContext& context, std::string& result) {
  PortalHandlerInitParams params;
  // Runs before the handler is made, so options without usable data are refused first. It may
  // already have removed "sourceUrl" from the options when the type turns out to have no handler.
  RETURN_IF_FAILED(GetInitParams(*context.messages, *request.publish_options, request.type, request.upload_id, params));
  kFactoryLog.Log(LogLevel::kStep, LogCode::kStep, "Creating handler");
  const HandlerPtr handler = CreatePublishHandler(request.type, context);
  if (!handler) {
    return Fail(E_FAIL, "Items of the type {} can't be published on this server.", PortalFileTypeKeyword(request.type));
  }
  return RunPublishHandler(*handler, request, params, result);
}

HRESULT PublishFeatureService(const PublishHandlerRequest& request, const HandlerContext& context,
                              std::string& result) {
  // The type and the upload id of the request are not read on this path. The output type picks the
  // handler, which finds what else it needs in the options.
  const std::string output_type = (*request.publish_options)["outputType"].Text();
  if (output_type.empty()) return InvalidPublishOptions(*context.messages);
  const HandlerPtr handler = CreateDerivedServiceHandler(output_type, context);
  if (!handler) {
    // An output type that no handler makes is refused with E_FAIL alone: no message and no description.
    ClearErrorInfo();
    return E_FAIL;
  }
  static const JsonObject kNoParameters;
  const JsonObject& parameters = request.publish_parameters != nullptr ? *request.publish_parameters : kNoParameters;
  // There is no `Init` before this call, and no geocoding options are passed.
  return handler->Publish(parameters, std::nullopt, request.publish_options, result);
}

}  // namespace zandrel
