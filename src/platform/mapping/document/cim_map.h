#pragma once

#include "platform/framework/data/json.h"
#include "platform/mapping/document/map_document.h"

// The map documents that a portal sends with a request, in their JSON form.
namespace zandrel {

// One map of the document's "mapDefinition" ("name", "spatialReference", and "layers" and "standaloneTables" as the
// URIs of its definitions, in drawing order), with the layers of "layerDefinitions" and the tables of
// "tableDefinitions". A feature layer ("CIMFeatureLayer") reads its data from "featureTable"."dataConnection" and its
// filter from "featureTable"."definitionExpression"; a group layer ("CIMGroupLayer") holds the layers of its URIs; a
// standalone table ("CIMStandaloneTable") reads from its "dataConnection". "serviceLayerID" and "serviceTableID" are
// the ids. Without a map definition, every definition is taken in its list's order. A layer of another type, a URI
// that no definition has, or a layer without a data connection that can be read is E_INVALIDARG.
HRESULT MapDocumentFromCimJson(const JsonObject& document, MapDocument& map_document);

}  // namespace zandrel
