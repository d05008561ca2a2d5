#pragma once

#include "platform/framework/data/json.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/features/feature_server.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {

// Describes a feature service whose data lies in a relational store, from the map service and feature server that
// were opened over that data: the `jsonProperties` of its configuration (docs/server-api.md), or the content of a
// ".zds" file. The default map's feature layers go into "layers" and its standalone tables into "tables", each with
// its ID, name, fields, templates and "adminLayerInfo.tableName"; raster and group layers are left out.
//
// "adminServiceInfo.database" holds "connectionAttributes", the connection of the layers' workspace, which may hold
// a password: a caller that keeps the document elsewhere takes it out and names a data store in "datasource".
class ZdsDefinitionGenerator {
 public:
  // The map server must be loaded. The manifest's first configuration gives the service's name and capabilities.
  ZdsDefinitionGenerator(const MapServer& map_server, const ServiceManifest& manifest,
                         const FeatureServer& feature_server)
      : map_server_(map_server), manifest_(manifest), feature_server_(feature_server) {}

  // E_FAIL when a layer's table does not open, or a layer has no object ID field.
  HRESULT CreateZDSAsJSON(JsonObject& definition) const;

 private:
  HRESULT DescribeLayer(const LayerInfo& layer, DataSources& sources, JsonObject& json) const;

  const MapServer& map_server_;
  const ServiceManifest& manifest_;
  const FeatureServer& feature_server_;
};

}  // namespace zandrel
