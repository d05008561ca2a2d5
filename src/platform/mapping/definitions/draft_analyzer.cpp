/*
 * Finds what would hinder publishing a map by trying to open the data behind its layers and
 * tables. AnalyzeDraft first judges the service's configuration and the map as a whole, then
 * passes each top-level layer and table to one Analysis, which descends into groups and gathers
 * the findings in the order it meets them. A finding does not end the run. The warnings depend on
 * the process-wide DataStoreHelper, so its mode and stores must be set before the call.
 */
#include "platform/mapping/definitions/draft_analyzer.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/definitions/data_store_helper.h"
#include "platform/raster/raster_dataset.h"

namespace zandrel {
namespace {

class Analysis {
 public:
  explicit Analysis(bool feature_service) : feature_service_(feature_service) {}

  void Check(const Layer& layer) {
    // A group has no data of its own to open, so only its children are judged, to any depth.
    if (layer.type == LayerType::kGroup) {
      for (const Layer& child : layer.layers) Check(child);
      return;
    }
    // This does not return: a raster layer in a feature service can also be reported for data that
    // does not open, or be warned of.
    if (layer.type == LayerType::kRaster && feature_service_) {
      Error(AnalyzerCode::kRasterInFeatureService,
            fmt::format("The layer '{}' is a raster layer, which a feature service cannot serve.", layer.name),
            layer.name);
    }
    if (!CanOpen(layer)) {
      Error(AnalyzerCode::kLayerDataUnavailable,
            fmt::format("The layer '{}' has no data, or its data cannot be opened.", layer.name), layer.name);
      // Data that cannot be opened gets the error alone, without a warning about where it lies.
      return;
    }
    WarnIfNotRegistered(layer);
  }

  void Error(std::string_view code, std::string message, std::string_view object) {
    errors_.Add(
        JsonObject{{"code", std::string(code)}, {"message", std::move(message)}, {"object", std::string(object)}});
  }

  // Moves the findings out, hence callable only on an expiring Analysis, as the last step.
  JsonObject Result() && { return {{"errors", std::move(errors_)}, {"warnings", std::move(warnings_)}}; }

 private:
  // A layer over several sources must open each of them.
  bool CanOpen(const Layer& layer) {
    if (layer.sources.empty()) return CanOpen(layer, layer.data);
    // Stops at the first source that fails, so a layer gets one error however many of its sources
    // are broken.
    return std::ranges::all_of(layer.sources, [&](const DataConnection& source) { return CanOpen(layer, source); });
  }

  bool CanOpen(const Layer& layer, const DataConnection& data) {
    // Named, so that it lives until the function returns and spans either way of opening. A failed
    // open is an answer here, not a failure of the analysis.
    const PreservedErrorInfo preserved;
    if (data.path.IsEmpty() && data.connection_string.empty()) return false;
    if (layer.type == LayerType::kRaster) {
      RasterDataset raster;
      return SUCCEEDED(raster.Open(data.path));
    }
    TablePtr table;
    return SUCCEEDED(sources_.OpenTable(data, table));
  }

  void WarnIfNotRegistered(const Layer& layer) {
    const DataStoreHelper& helper = DataStoreHelper::Get();
    // In the other modes the registered stores do not decide what is copied, so there is nothing
    // to warn of.
    if (helper.Mode() != DataCopyMode::kUnregistered) return;
    const WorkspaceLocation location{.path = layer.data.path, .connection_string = layer.data.connection_string};
    if (helper.FindDataStore(location).found) return;
    // Warnings are plain texts, unlike the errors, so the code goes in front: "24011: The data of
    // the layer 'Roads' lies ...".
    warnings_.Add(
        fmt::format("{}: The data of the layer '{}' lies outside the server's registered data stores, and "
                    "is copied to the server.",
                    AnalyzerCode::kDataNotRegistered, layer.name));
  }

  bool feature_service_;
  DataSources sources_;
  JsonArray errors_;
  JsonArray warnings_;
};

}  // namespace

JsonObject AnalyzeDraft(const ServiceManifest& manifest, const Map& map) {
  const ServiceConfiguration* configuration = manifest.FirstConfiguration();
  const std::string type = configuration ? configuration->Type() : "";
  const std::optional<ServiceExtension> features =
      configuration ? configuration->FindExtension("FeatureServer") : std::nullopt;
  // A service of another type counts as a feature service too when its FeatureServer extension is
  // enabled; one that is present but disabled does not count. Without a configuration the type is
  // empty and the answer is false.
  Analysis analysis(type == "FeatureServer" || (features && features->enabled));
  // The provider can stand in either place, and one match is enough. Whole names are compared, so
  // "corvane" matches and "Corvane11" does not.
  if (configuration && (EqualsNoCase(configuration->Property("provider"), kRetiredProvider) ||
                        EqualsNoCase(configuration->Provider(), kRetiredProvider))) {
    analysis.Error(AnalyzerCode::kRetiredProvider,
                   fmt::format("The service runs on the retired provider \"{}\".", kRetiredProvider),
                   configuration->ServiceName());
  }
  if (map.layers.empty() && map.tables.empty()) {
    analysis.Error(AnalyzerCode::kNoLayerOrTable, fmt::format("The map '{}' has no layer and no table.", map.name),
                   map.name);
  }
  for (const Layer& layer : map.layers) analysis.Check(layer);
  for (const Layer& table : map.tables) analysis.Check(table);
  return std::move(analysis).Result();
}

}  // namespace zandrel
