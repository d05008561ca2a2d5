// Apart from the handler, whose map documents have a layer description of the same name.
#include "handlers/layer_info.h"
#include "itemhandlers/feature_collection_handler.h"
#include "platform/com/error_info.h"

namespace zandrel {

void FeatureCollectionHandler::NormalizeLayerDefinition(JsonObject& definition) {
  LayerInfoCsv layer;
  JsonObject written;
  if (SUCCEEDED(layer.ReadJson(&definition)) && SUCCEEDED(layer.WriteJson(written))) definition = written;
  ClearErrorInfo();
}

}  // namespace zandrel
