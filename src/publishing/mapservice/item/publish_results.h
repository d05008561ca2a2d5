#pragma once

#include <string>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/definitions/sd_mapping.h"
#include "platform/mapping/services/map_server.h"
#include "portal/client/portal_client.h"

namespace zandrel {

// What the map publisher knows, once a hosted feature service was created from copied data, that its publish results
// are made of.
struct PublishResultsInput {
  bool published_through_portal = false;
  bool is_feature_service = false;
  bool output_is_zds = false;  // The service runs on the relational back end, whose names are qualified.
  std::string service_name;    // Without its folder.
  std::string service_type;
  const MapServer* map_server = nullptr;  // Opened in process over the copied data.
  ISDMapping* mapping = nullptr;          // Its dataset mappings hold each copy's field-name map.
};

// The map publisher's step that tells the portal item of a hosted feature service how the fields of each published
// layer and table answer to those of the source data. It runs in the portal item update for hosted services, right
// after the item was refreshed; `user_item_url` is the item's URL under its owner's content. The document goes up as
// the item's info file "publishResults.json". S_FALSE, doing nothing, when the service was not published through the
// portal.
HRESULT PushPubResultJsonToPortalItem(const PublishResultsInput& input, const PortalClient& portal,
                                      const std::string& user_item_url);

// {"name", "type", "results": {"layers": [{"id", "name", "fieldMap": {<source name>: {"name", "type"}}}]}}, for the
// feature layers and then the tables of the default map. A layer whose dataset was not copied has an empty map.
HRESULT ComputePubResultJson(const PublishResultsInput& input, JsonObject& document);

// The area and length fields of a feature class; for another table both stay as they were. Types are named as the
// geodatabase names them ("kelmFieldTypeDouble").
struct AreaAndLengthFields {
  std::string area;
  std::string length;
  std::string area_type;
  std::string length_type;
};
void GetAreaAndLengthFieldNames(const Table& table, AreaAndLengthFields& fields);

}  // namespace zandrel
