/*
 * Builds diagrams from the features of given tables and keeps them in a geodatabase. A new diagram
 * is put together in memory first: elements are numbered, then joined by where they lie, and only
 * then written. It is stored as a catalog item, which names the diagram's table, and a row of that
 * table for each element; finding a diagram follows the same path back. Each element holds its
 * place in the diagram apart from the network's shape, so that a layout can move the one while the
 * other still shows whether the network has changed.
 */
#include "platform/geodatabase/diagrams/network_diagram.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "platform/com/error_info.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/diagrams/internal/element_shapes.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

// Indexed by the number of an element's kind, so the order has to match that of
// DiagramElementKind.
constexpr std::string_view kKindNames[] = {"junctions", "edges", "containers"};

// The first and last point of a polyline's first part.
std::optional<std::pair<Point, Point>> EndsOf(const Geometry& geometry) {
  if (geometry.Type() != GeometryType::kPolyline) return std::nullopt;
  const JsonArray paths = ToJson(geometry, WithReference::kNo)["paths"].Elements();
  // A part with fewer than two points has no ends, and its edge will join nothing.
  if (paths.IsEmpty() || paths[0].Elements().Size() < 2) return std::nullopt;
  const JsonArray path = paths[0].Elements();
  const auto at = [&](size_t i) {
    return Point{path[i].Elements()[0].AsDouble().value_or(0), path[i].Elements()[1].AsDouble().value_or(0)};
  };
  // The points between do not matter: a path through (0, 0), (5, 5) and (9, 0) gives (0, 0) and
  // (9, 0).
  return std::pair{at(0), at(path.Size() - 1)};
}

// The fields of a diagram's table.
constexpr std::string_view kElementKind = "ElementKind";
// The tables of stored diagrams carry these names, so after a change to one `RequireElementFields`
// would refuse those tables.
constexpr std::string_view kElementId = "ElementID";
constexpr std::string_view kSourceTable = "SourceTable";
constexpr std::string_view kNetworkGlobalId = "NetworkGlobalID";
constexpr std::string_view kFromJunction = "FromJunction";
constexpr std::string_view kToJunction = "ToJunction";
constexpr std::string_view kContents = "Contents";
constexpr std::string_view kNetworkShape = "NetworkShape";

// The geometry field holds the element's place in the diagram, which is why the network's shape
// goes into a text field. The object ID is not listed, yet `ReadElement` and `StoreNewDiagram`
// count on the created table having one.
Fields ElementFields(const SpatialReference& reference) {
  return {{std::string(kElementKind), FieldType::kSmallInteger},
          {std::string(kElementId), FieldType::kInteger},
          {std::string(kSourceTable), FieldType::kString, 256},
          {std::string(kNetworkGlobalId), FieldType::kString, 38},
          {std::string(kFromJunction), FieldType::kInteger},
          {std::string(kToJunction), FieldType::kInteger},
          {std::string(kContents), FieldType::kString},
          {std::string(kNetworkShape), FieldType::kString},
          // Points, lines and polygons alike.
          {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kNull, reference}}};
}

// A table that someone changed since the diagram made it is refused, not read at fields that are gone.
HRESULT RequireElementFields(const Table& table) {
  // `ReadElement` and `WriteElement` use the result of `FindField` as an index without a test, so
  // this check has to come before them for a table that is opened again.
  for (const std::string_view field : {kElementKind, kElementId, kSourceTable, kNetworkGlobalId, kFromJunction,
                                       kToJunction, kContents, kNetworkShape}) {
    if (table.FindField(field) < 0) {
      return Fail(E_UNEXPECTED, "The diagram's table '{}' has no field '{}'.", table.Name(), field);
    }
  }
  if (table.ShapeIndex() < 0) return Fail(E_UNEXPECTED, "The diagram's table '{}' has no shapes.", table.Name());
  return S_OK;
}

// A null, or a value of another type, reads as 0, which as the end of an edge means no junction.
int64_t IntegerOf(const FieldValue& value) {
  const int64_t* number = std::get_if<int64_t>(&value);
  return number ? *number : 0;
}

std::string TextOf(const FieldValue& value) {
  const std::string* text = std::get_if<std::string>(&value);
  return text ? *text : std::string();
}

// A shape in its JSON text, as the element's row keeps the network's shape; empty for none.
std::string ShapeText(const Geometry& shape) { return shape.IsNull() ? "" : ToJson(shape).ToString(); }

// The counterpart of `ShapeText`: an empty text gives a null shape, and text that is not JSON is a
// failure.
HRESULT ShapeFromText(const std::string& text, Geometry& shape) {
  shape = {};
  if (text.empty()) return S_OK;
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::Parse(text, json));
  return FromJson(json, shape);
}

// Sets each field of the element except the object ID, so that a row read from the table still
// stands for the same row when it is updated.
void WriteElement(const Table& table, const DiagramElement& element, Row& row) {
  const auto set = [&](std::string_view field, FieldValue value) { row[table.FindField(field)] = std::move(value); };
  set(kElementKind, int64_t{static_cast<int>(element.kind)});
  set(kElementId, element.id);
  set(kSourceTable, element.table);
  set(kNetworkGlobalId, element.global_id);
  set(kFromJunction, element.from);
  set(kToJunction, element.to);
  // The ids go into one text field as a JSON array. An element that contains nothing gives an
  // empty array.
  JsonArray contents;
  for (const int64_t id : element.contents) contents.Add(id);
  set(kContents, contents.ToString());
  set(kNetworkShape, ShapeText(element.network_shape));
  // An element without a place is stored as a null, which `ReadElement` turns back into no place.
  row[table.ShapeIndex()] = element.place.IsNull() ? FieldValue() : FieldValue(element.place);
}

HRESULT ReadElement(const Table& table, const Row& row, DiagramElement& element) {
  const auto at = [&](std::string_view field) -> const FieldValue& { return row[table.FindField(field)]; };
  const int64_t kind = IntegerOf(at(kElementKind));
  // Tested before the cast because `QueryJsonDiagramInfo` uses the kind as an index into three
  // lists.
  if (kind < 0 || kind > 2)
    return Fail(E_UNEXPECTED, "The diagram's table '{}' holds an element of no kind.", table.Name());
  // Assigned as a whole, which also clears the place, the shape and the contents that are filled
  // in below. The row ID is what `StoreNetworkDiagram` later finds the row by.
  element = {.kind = static_cast<DiagramElementKind>(kind),
             .id = IntegerOf(at(kElementId)),
             .table = TextOf(at(kSourceTable)),
             .global_id = TextOf(at(kNetworkGlobalId)),
             .from = IntegerOf(at(kFromJunction)),
             .to = IntegerOf(at(kToJunction)),
             .row_id = IntegerOf(row[table.ObjectIdIndex()])};
  if (const Geometry* place = std::get_if<Geometry>(&row[table.ShapeIndex()])) element.place = *place;
  RETURN_IF_FAILED(ShapeFromText(TextOf(at(kNetworkShape)), element.network_shape));
  JsonArray contents;
  // An empty or null text means no contents and is not parsed, while other text that is no JSON
  // array fails the element.
  if (const std::string text = TextOf(at(kContents)); !text.empty()) RETURN_IF_FAILED(JsonArray::Parse(text, contents));
  for (const JsonValue& id : contents) element.contents.push_back(id.AsInt64().value_or(0));
  return S_OK;
}

// Takes only what the catalog item holds. The elements are left empty for `FindNetworkDiagram` to
// read from the table.
HRESULT DiagramFromJson(const JsonObject& json, NetworkDiagram& diagram) {
  diagram = {};
  RETURN_IF_FAILED(json.Require("name", diagram.name));
  RETURN_IF_FAILED(json.Require("network", diagram.network));
  RETURN_IF_FAILED(json.Require("table", diagram.table));
  diagram.template_name = json["template"].Text();
  // An item that does not say counts as stored, as a definition does.
  diagram.stored = json["stored"].AsBool().value_or(true);
  return S_OK;
}

JsonObject DiagramToJson(const NetworkDiagram& diagram) {
  return JsonObject{{"name", diagram.name},
                    {"network", diagram.network},
                    {"template", diagram.template_name},
                    {"stored", diagram.stored},
                    {"table", diagram.table}};
}

// A distance equal to the tolerance still counts: (0, 0) and (3, 4) are near with a tolerance of
// 5.
bool Near(Point a, Point b, double tolerance) { return std::hypot(a.x - b.x, a.y - b.y) <= tolerance; }

// The catalog item is written last, so a failure among the rows leaves no item that names a
// half-filled table. Removing that table is left to the caller.
HRESULT StoreNewDiagram(Workspace& workspace, Table& elements, NetworkDiagram& diagram) {
  RETURN_IF_FAILED(elements.SetArchiving(true));
  for (DiagramElement& element : diagram.elements) {
    Row row = elements.NewRow();
    WriteElement(elements, element, row);
    RETURN_IF_FAILED(elements.InsertRow(row));
    // The insert has put the new object ID into the row. Keeping it lets the diagram be stored
    // again without being found first.
    element.row_id = IntegerOf(row[elements.ObjectIdIndex()]);
  }
  return workspace.Storage().WriteItem(ItemKind::kNetworkDiagram, diagram.name, DiagramToJson(diagram));
}

}  // namespace

// Ids are unique only within a kind, so a junction 1 and an edge 1 can both exist. The pointer
// leads into `elements` and should not be kept while elements are added; null means that there is
// no such element.
DiagramElement* NetworkDiagram::Find(DiagramElementKind kind, int64_t id) {
  for (DiagramElement& element : elements) {
    if (element.kind == kind && element.id == id) return &element;
  }
  return nullptr;
}

HRESULT DiagramDefinitionFromJson(const JsonObject& json, DiagramDefinition& definition) {
  definition = {};
  JsonArray tables;
  // Optional, so that an absent value can be told from false or 0.
  std::optional<bool> stored;
  std::optional<double> tolerance;
  RETURN_IF_FAILED(json.Require("name", definition.name));
  RETURN_IF_FAILED(json.Require("network", definition.network));
  RETURN_IF_FAILED(json.Require("template", definition.template_name));
  RETURN_IF_FAILED(json.Require("tables", tables));
  RETURN_IF_FAILED(json.Read("stored", stored));
  RETURN_IF_FAILED(json.Read("tolerance", tolerance));
  for (const JsonValue& table : tables) {
    if (!table.IsString()) return Fail(E_INVALIDARG, "A diagram names its tables as texts.");
    definition.tables.push_back(table.Text());
  }
  definition.stored = stored.value_or(true);
  // The definition was reset above, so an absent tolerance keeps the default of its type.
  definition.tolerance = tolerance.value_or(definition.tolerance);
  // Being present is not enough: an empty name or template is refused as well.
  if (definition.name.empty() || definition.template_name.empty()) {
    return Fail(E_INVALIDARG, "A network diagram needs a name and a template.");
  }
  return S_OK;
}

namespace {

// Only a geodatabase keeps diagrams, each under a name that does for a table's, and once.
HRESULT CheckNewDiagram(Workspace& workspace, const DiagramDefinition& definition) {
  if (!workspace.Storage().HasCatalog()) {
    return Fail(E_NOTIMPL, "Network diagrams are kept only in a geodatabase: '{}' is none.", workspace.Path().Text());
  }
  // The cast matters because `isalnum` is undefined for the negative values that a plain char can
  // have.
  const auto is_name_character = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // The name becomes the first part of the table's name, where a dot would read as a qualifier.
  if (!std::ranges::all_of(definition.name, is_name_character)) {
    return Fail(E_INVALIDARG, "The diagram's name '{}' does not do for its table's.", definition.name);
  }
  JsonObject existing;
  const HRESULT found = workspace.Storage().ReadItem(ItemKind::kNetworkDiagram, definition.name, existing);
  // Only a lookup that failed returns here. S_FALSE, which means that the name is free, goes on.
  RETURN_IF_FAILED(found);
  if (found == S_OK) return Fail(E_ALREADYEXISTS, "There is a network diagram '{}' already.", definition.name);
  return S_OK;
}

// The next id of each kind of element, which counts from 1.
using NextIds = std::map<DiagramElementKind, int64_t>;

// An element for each shape of the table: a junction for a point, an edge for a line, a container for any other.
// `reference` becomes the first table's spatial reference.
HRESULT AddElementsOfTable(Workspace& workspace, const std::string& name, SpatialReference& reference, NextIds& next,
                           NetworkDiagram& diagram) {
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(name, table));
  const int global_id = table->GlobalIdIndex();
  const int shape = table->ShapeIndex();
  // `ReadNetworkShape` finds a feature again by its GlobalID, so a table without them cannot take
  // part.
  if (global_id < 0 || shape < 0) return Fail(E_INVALIDARG, "The table '{}' has no GlobalIDs or shapes.", name);
  // A table whose own reference is unknown leaves the choice to the next one.
  if (reference.IsUnknown()) reference = table->GetGeometryDef().spatial_reference;
  Cursor cursor;
  RETURN_IF_FAILED(table->Search({}, cursor));
  return cursor.ForEach([&](Row& row) {
    const Geometry* geometry = std::get_if<Geometry>(&row[shape]);
    // A row without a shape gives no element and uses up no id.
    if (!geometry || geometry->IsEmpty()) return S_OK;
    DiagramElementKind kind = DiagramElementKind::kContainer;
    if (geometry->Type() == GeometryType::kPoint) kind = DiagramElementKind::kJunction;
    if (geometry->Type() == GeometryType::kPolyline) kind = DiagramElementKind::kEdge;
    // The entry for a kind is made with 1 at its first use and then counted up: two points and a
    // line become junctions 1 and 2 and edge 1. The counters are shared by all the tables, so ids
    // do not start again with each. Place and network shape begin alike, which makes a new diagram
    // consistent.
    DiagramElement element{
        .kind = kind,
        .id = next.try_emplace(kind, 1).first->second++,
        .table = table->Name(),
        .global_id = std::holds_alternative<std::string>(row[global_id]) ? std::get<std::string>(row[global_id]) : "",
        .place = *geometry,
        .network_shape = *geometry};
    diagram.elements.push_back(std::move(element));
    return S_OK;
  });
}

// Edges meet the junctions at their ends, within the tolerance; containers hold the junctions inside.
HRESULT ConnectElements(NetworkDiagram& diagram, double tolerance) {
  // Each edge and container is compared with each junction, so the work grows with the product of
  // their numbers.
  for (DiagramElement& element : diagram.elements) {
    if (element.kind == DiagramElementKind::kJunction) continue;
    const auto ends = EndsOf(element.place);
    for (const DiagramElement& junction : diagram.elements) {
      if (junction.kind != DiagramElementKind::kJunction) continue;
      const auto point = PointOf(junction.place);
      if (!point) continue;
      if (element.kind == DiagramElementKind::kEdge && ends) {
        // The first junction within reach is kept, even if a later one is nearer: with a tolerance
        // of 1, a junction 0.8 away that comes first wins over one 0.1 away. The test for 0 works
        // because ids start at 1.
        if (!element.from && Near(ends->first, *point, tolerance)) element.from = junction.id;
        if (!element.to && Near(ends->second, *point, tolerance)) element.to = junction.id;
      } else if (element.kind == DiagramElementKind::kContainer) {
        bool inside = false;
        // The tolerance plays no part here: the junction's own point has to lie inside.
        RETURN_IF_FAILED(element.place.Contains(junction.place, inside));
        if (inside) element.contents.push_back(junction.id);
      }
    }
  }
  return S_OK;
}

}  // namespace

HRESULT CreateNetworkDiagram(Workspace& workspace, const DiagramDefinition& definition, NetworkDiagram& diagram) {
  // The checks, the reading and the joining all come before the table is created, so a failure in
  // them leaves the workspace as it was.
  RETURN_IF_FAILED(CheckNewDiagram(workspace, definition));
  // Assigned as a whole, so that elements from an earlier use of `diagram` are gone before the
  // tables add theirs.
  diagram = {.name = definition.name,
             .network = definition.network,
             .template_name = definition.template_name,
             .stored = definition.stored,
             .table = definition.name + "_Diagram"};
  SpatialReference reference;
  NextIds next;
  for (const std::string& name : definition.tables) {
    RETURN_IF_FAILED(AddElementsOfTable(workspace, name, reference, next, diagram));
  }
  RETURN_IF_FAILED(ConnectElements(diagram, definition.tolerance));
  TablePtr elements;
  // Has to follow the loop, which finds the spatial reference that the shape field is made with.
  RETURN_IF_FAILED(workspace.CreateTable(diagram.table, ElementFields(reference), elements));
  // A diagram that cannot be made whole takes its table away again.
  if (const HRESULT hr = StoreNewDiagram(workspace, *elements, diagram); FAILED(hr)) {
    // A failure to delete is passed over, so that the caller learns why the diagram could not be
    // stored.
    IgnoreFailure(elements->Delete());
    return hr;
  }
  return S_OK;
}

HRESULT FindNetworkDiagram(Workspace& workspace, std::string_view name, NetworkDiagram& diagram) {
  JsonObject item;
  const HRESULT hr = workspace.Storage().ReadItem(ItemKind::kNetworkDiagram, name, item);
  RETURN_IF_FAILED(hr);
  // The lookup gives S_FALSE for a name it does not know. That is the good case for a new diagram,
  // but an error here.
  if (hr == S_FALSE) return Fail(GDB_E_DIAGRAM_NOT_FOUND, "There is no network diagram '{}'.", name);
  RETURN_IF_FAILED(DiagramFromJson(item, diagram));
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(diagram.table, table));
  // Checked once before the rows are read, since `ReadElement` does not test its fields.
  RETURN_IF_FAILED(RequireElementFields(*table));
  Cursor cursor;
  RETURN_IF_FAILED(table->Search({}, cursor));
  // The element is added blank and then filled. A row that cannot be read stops the loop, and
  // `diagram` then holds the elements up to and including that one.
  return cursor.ForEach([&](const Row& row) { return ReadElement(*table, row, diagram.elements.emplace_back()); });
}

// Writes each element over the row that it came from, found by `row_id`, so the diagram must have
// been created or found before. Rows are neither added nor deleted, and the catalog item is not
// touched.
HRESULT StoreNetworkDiagram(Workspace& workspace, const NetworkDiagram& diagram) {
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(diagram.table, table));
  RETURN_IF_FAILED(RequireElementFields(*table));
  for (const DiagramElement& element : diagram.elements) {
    Row row;
    // Read first, so that the row brings its object ID and the values that `WriteElement` does not
    // set.
    RETURN_IF_FAILED(table->GetRow(element.row_id, row));
    WriteElement(*table, element, row);
    RETURN_IF_FAILED(table->UpdateRow(row));
  }
  return S_OK;
}

// Stops at the first element whose feature is gone or has another shape than the one kept. Places
// are not compared, so a tree layout alone does not make a diagram inconsistent. Features added to
// the network since are not looked for.
HRESULT IsDiagramInconsistent(Workspace& workspace, const NetworkDiagram& diagram, bool& inconsistent) {
  inconsistent = false;
  for (const DiagramElement& element : diagram.elements) {
    Geometry shape;
    RETURN_IF_FAILED(ReadNetworkShape(workspace, element, shape));
    if (shape.IsNull() || !(shape == element.network_shape)) {
      inconsistent = true;
      return S_OK;
    }
  }
  return S_OK;
}

JsonObject QueryJsonDiagramInfo(const NetworkDiagram& diagram) {
  JsonArray kinds[3];
  Envelope extent;
  for (const DiagramElement& element : diagram.elements) {
    // The "objectId" is the element's number within its kind, not the object ID of its row.
    JsonObject json{{"objectId", element.id}, {"globalId", element.global_id}};
    // An element without a place is still listed and counted, but has no geometry and adds nothing
    // to the extent.
    if (!element.place.IsNull()) {
      json.Set("geometry", ToJson(element.place, WithReference::kNo));
      const Envelope box = element.place.Extent();
      // The first box replaces the empty extent, and later ones widen it.
      extent = extent.IsEmpty() ? box : extent.Union(box);
    }
    kinds[static_cast<int>(element.kind)].Add(json);
  }
  JsonObject info{{"name", diagram.name},
                  {"network", diagram.network},
                  {"template", diagram.template_name},
                  {"isStored", diagram.stored},
                  {"junctionCount", static_cast<int64_t>(kinds[0].Size())},
                  {"edgeCount", static_cast<int64_t>(kinds[1].Size())},
                  {"containerCount", static_cast<int64_t>(kinds[2].Size())}};
  if (!extent.IsEmpty()) info.Set("extent", ToJson(extent));
  // Each kind gets its list, even an empty one: a diagram of two junctions and an edge has the
  // counts 2, 1 and 0 and an empty "containers".
  for (int kind = 0; kind < 3; ++kind) info.Set(kKindNames[kind], kinds[kind]);
  return info;
}

}  // namespace zandrel
