#pragma once

#include <string_view>
#include <vector>

#include "platform/mapping/document/map_document.h"

// Map documents that a server publishes over the datasets of a database: one map, and a layer or a standalone table
// for each dataset, whose data connection names the database by a connection string that holds no password.
namespace zandrel {

inline constexpr std::string_view kServiceMapName = "Map";
inline constexpr int kServiceMapWkid = 3857;

// A document of one map "Map" in Web Mercator, without layers or tables.
HRESULT NewServiceMapDocument(MapDocument& document);

// The connection of a table or feature class as it lies in its workspace. A non-empty `connection_string` names the
// workspace in place of the one it was opened by (a registered database by its data store item, say).
HRESULT GetDataConnectionFromDataset(const Table& table, std::string_view connection_string,
                                     DataConnection& connection);
// A query layer over all rows of a table of a PostgreSQL database: "SELECT * FROM" the table, its first integer key
// column as the object ID (E_FAIL when it has none), and its shape. The connection string is as above.
HRESULT GetDataConnectionFromSqlWorkspace(Workspace& workspace, std::string_view table_name,
                                          std::string_view connection_string, DataConnection& connection);
// Opens the workspace that a connection names.
HRESULT GetWorkspaceFromDataConn(const DataConnection& connection, WorkspacePtr& workspace);

// Brings field descriptions in step with a table's fields, in the table's order: those of fields that are gone are
// dropped, new fields are added visible, and the alias and visibility of the others are kept.
void SyncFields(const Fields& fields, std::vector<FieldDescription>& descriptions);

// A layer (kFeature) or standalone table (kTable) for the data of a connection, named after its table and with a field
// description for each field, under the lowest id that the map has free. E_INVALIDARG when the data is not of that
// kind (a table made a layer).
HRESULT CreateMapMember(DataSources& sources, const DataConnection& connection, LayerType type, Map& map,
                        Layer*& added);

// What a service's id stands for in a map.
enum class MapMemberKind { kLayer = 27, kStandaloneTable = 34 };
// Null when there is none of that kind and id.
Layer* FindMapMember(Map& map, MapMemberKind kind, int id);

// Points a member at another connection, keeping its query layer, if it has one, unless the new one brings its own.
void ReplaceDataConnection(Layer& member, const DataConnection& connection);

// Of the first layer of the first map, or else of its first standalone table. E_FAIL when it has neither.
HRESULT GetFirstMemberFieldDescriptions(const MapDocument& document, std::vector<FieldDescription>& fields);

}  // namespace zandrel
