#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "handlers/portal_file_handler.h"

namespace zandrel {

// The kinds of portal item that the publishing tools take, by the code that they write into the publish options as
// "hostedDataFormat". Callers name them by keyword (`GetPortalFileType`).
enum class PortalFileType : int {
  kUnknown = 0,
  kServiceDefinition = 1,    // "SERVICEDEFINITION" or "SD"
  kCsv = 2,                  // "CSV": a CSV or text file
  kShapefile = 3,            // "SHAPEFILE": a zipped shapefile
  kFeatureCollection = 4,    // "FEATURECOLLECTION"
  kFeatureService = 5,       // "FEATURESERVICE": a hosted feature service, source of a derived service
  kMapService = 6,           // "MAPSERVICE": refused
  kFileGeodatabase = 7,      // "FILEGEODATABASE": a zipped file geodatabase
  kSqliteGeodatabase = 8,    // "SQLITEGEODATABASE": a mobile geodatabase
  kScenePackage = 9,         // "SCENEPACKAGE"
  kGeoPackage = 10,          // "GEOPACKAGE"
  kGeoJson = 11,             // "GEOJSON"
  kTilePackage = 12,         // "TILEPACKAGE"
  kVectorTilePackage = 13,   // "VECTORTILEPACKAGE"
  kExcel = 14,               // "EXCEL": a workbook
  kCompactTilePackage = 15,  // "COMPACTTILEPACKAGE"
};

constexpr int ToCode(PortalFileType type) { return static_cast<int>(type); }

// The code of a keyword, compared without case; kUnknown for any other text (also "gpx", which only the generate tool
// takes, by its own name).
PortalFileType GetPortalFileType(std::string_view keyword);
// The keyword that names a code, in capitals; empty for kUnknown.
std::string_view PortalFileTypeKeyword(PortalFileType type);
// Packages (scene, tile, vector tile and compact tile) are deployed where they are with `DoDeployPackage`; every other
// item is published with `Publish`.
bool IsPackageFileType(PortalFileType type);

// What a handler is made from: the run's messages, the work folder (the run's scratch folder) and the tool's
// connection to the server that runs it. `publish_options` and `tarrowind` let a maker choose between classes.
struct HandlerContext {
  const ServerMsgMgr* messages = nullptr;  // The tool's; outlives the handler.
  FileSystemPath work_folder;
  ServerConnection server;
  bool tarrowind = false;                       // The server runs in the containerised deployment.
  const JsonObject* publish_options = nullptr;  // May be null.
};

using HandlerPtr = std::unique_ptr<PortalFileHandler>;
using HandlerMaker = HandlerPtr (*)(const HandlerContext& context);

// The maker of a handler class that takes the three construction inputs of the base.
template <class Handler>
HandlerPtr MakeHandler(const HandlerContext& context) {
  return std::make_unique<Handler>(context.messages, context.work_folder, context.server);
}

// A handler class is registered by a row in one of the tables of handler_factory.cpp, for example
// `{PortalFileType::kCsv, MakeHandler<CsvFileHandler>}`, with its folder added to the USES of
// src/itemhandlers/CMakeLists.txt. A maker that chooses between classes is a function of its own folder with the
// signature of `HandlerMaker`.
struct PublishHandlerRow {
  PortalFileType type;
  HandlerMaker make;
};
// A service derived from a hosted feature service, by the publish options' "outputType" (compared without case).
struct DerivedServiceHandlerRow {
  std::string_view output_type;
  HandlerMaker make;
};
// The analyze and generate tools choose by the file-type text of the caller, compared without case.
struct ItemToolHandlerRow {
  std::string_view file_type;
  HandlerMaker make;
};

std::span<const PublishHandlerRow> PublishHandlers();
std::span<const DerivedServiceHandlerRow> DerivedServiceHandlers();
std::span<const ItemToolHandlerRow> AnalyzeHandlers();
std::span<const ItemToolHandlerRow> GenerateHandlers();

// Null when no row serves the type, the output type or the text.
HandlerPtr CreatePublishHandler(PortalFileType type, const HandlerContext& context);
HandlerPtr CreateDerivedServiceHandler(std::string_view output_type, const HandlerContext& context);
HandlerPtr CreateAnalyzeHandler(std::string_view file_type, const HandlerContext& context);
HandlerPtr CreateGenerateHandler(std::string_view file_type, const HandlerContext& context);

// What the publish tool hands the factory for an item that a handler publishes or deploys.
struct PublishHandlerRequest {
  PortalFileType type = PortalFileType::kUnknown;
  std::string upload_id;                           // "-1" when the data is at "sourceUrl" or in the options.
  const JsonObject* publish_parameters = nullptr;  // May be null.
  JsonObject* publish_options = nullptr;           // Not null; the handler may change it.
};

// Fills the record with which a handler starts from the publish options and the upload id. "sourceUrl" goes from
// the options into the record. E_FAIL, with the message "Invalid publish options", when there is nothing to read the
// data from; for a feature collection the options' inline "featureCollection" is enough.
HRESULT GetInitParams(const ServerMsgMgr& messages, JsonObject& publish_options, PortalFileType type,
                      std::string_view upload_id, PortalHandlerInitParams& params);

// Creates the handler of the request's type, starts it with `Init` and runs `DoDeployPackage` for a package, else
// `Publish`. A type that no handler serves fails with a sentence that names it. The handler is gone when this returns.
HRESULT PublishWithHandler(const PublishHandlerRequest& request, const HandlerContext& context, std::string& result);
// The same with a handler already made, for a caller (or a test) that makes its own.
HRESULT RunPublishHandler(PortalFileHandler& handler, const PublishHandlerRequest& request,
                          const PortalHandlerInitParams& params, std::string& result);

// A service derived from a hosted feature service: the handler of the options' "outputType" runs `Publish`, without
// `Init`. An empty output type is "Invalid publish options"; one that no handler serves fails.
HRESULT PublishFeatureService(const PublishHandlerRequest& request, const HandlerContext& context, std::string& result);

}  // namespace zandrel
