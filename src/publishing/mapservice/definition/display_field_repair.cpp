/*
 * Replaces display fields that a map document's feature layers and standalone tables can no longer
 * use. RefreshLayerFieldsForZDS opens the document in an editor and lets Walk go through its maps.
 * Walk opens the table behind an entry, tests the current field against it and, where that fails,
 * sets the proposal of ProposeDisplayField through the same editor. The document is saved only if
 * the walk put a different field in place somewhere.
 */
#include "publishing/mapservice/definition/display_field_repair.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/mapping/document/msd_editor.h"
#include "platform/mapping/services/display_field.h"

namespace zandrel::DisplayFieldRepair {
namespace {

constexpr ServerLogger kLog{"SDMapServicePublisher.RefreshLayerFieldsForZDS"};
constexpr std::string_view kNoField = "(empty - no field set)";

// Serves the log lines only. The result may be a view of the argument, so the string has to
// outlive it.
std::string_view Shown(const std::string& value) { return value.empty() ? kNoField : std::string_view(value); }

// A negative index means that the table has no such field, and it is tested before the field list
// is accessed. Only the column parts are compared, without regard to case, so a qualified name can
// match a bare one.
bool SameColumn(const Table& table, int index, std::string_view name) {
  return index >= 0 &&
         EqualsNoCase(ParseColumnName(table.GetFields()[index].name).column, ParseColumnName(name).column);
}

// The proposal for a table, or its object ID field when there is none that will do.
std::string ProposeDisplayField(const Table& table) {
  std::string proposal = MapX::GetDefaultDisplayField(table);
  // An area or length field is turned down as a new choice just as VisitLayer turns it down as an
  // existing one. The object ID takes its place, and a table without one yields an empty string,
  // which the callers treat as no usable field.
  if (proposal.empty() || IsAreaOrLengthField(table, proposal)) {
    const int object_id = table.ObjectIdIndex();
    proposal = object_id < 0 ? "" : table.GetFields()[object_id].name;
  }
  return proposal;
}

// One pass over the document of an open editor. It holds the editor by reference, so the editor
// has to outlive it, and it remembers in updated_ whether a save is needed.
class Walk {
 public:
  explicit Walk(MsdEditor& editor) : editor_(editor) {}

  void Run() {
    const MapDocument& document = editor_.Document();
    for (size_t map = 0; map < document.maps.size(); ++map) {
      VisitLayers(map, document.maps[map].layers);
      for (const Layer& table : document.maps[map].tables) VisitTable(map, table);
    }
  }

  bool Updated() const { return updated_; }

 private:
  void VisitLayers(size_t map, const std::vector<Layer>& layers) {
    for (const Layer& layer : layers) {
      // Only feature layers are checked, but the recursion below runs for a layer of any type, so
      // feature layers nested in groups are reached.
      if (layer.type == LayerType::kFeature) VisitLayer(map, layer);
      VisitLayers(map, layer.layers);
    }
  }

  void VisitLayer(size_t map, const Layer& layer) {
    const std::string name = layer.name.empty() ? "No name" : layer.name;
    kLog.Detail("Processing layer {}.", name);
    // The map's position is part of the ID, so the same layer number in two maps gives two
    // different entries to edit.
    const std::string id = MsdEditor::MakeLayerId(map, layer.id);
    std::string old_field;
    // A failed read is tolerated: if old_field stays empty, the layer is handled as one without a
    // display field.
    IgnoreFailure(editor_.DisplayField(id, old_field));
    TablePtr table;
    // Without its table a field can be neither judged nor proposed, so the layer keeps what it has
    // and the walk goes on.
    if (FAILED(sources_.OpenTable(layer.data, table))) {
      kLog.Log(LogLevel::kScope, LogCode::kStep,
               "Unable to refresh fields for layer: {} (ipTable is null). Skiping it.", name);
      return;
    }
    // A field that passes these three tests is kept even if the proposal would be another one, so
    // a working choice is not overwritten.
    if (!old_field.empty() && !IsAreaOrLengthField(*table, old_field) && HasField(*table, old_field)) return;
    kLog.Detail(
        "DisplayField {} in layer {} is invalid (empty; it is the area or length field; or it isn't in the table).",
        Shown(old_field), name);
    const std::string chosen = ProposeDisplayField(*table);
    if (chosen.empty()) {
      IgnoreFailure(editor_.SetDisplayField(id, ""));
      kLog.Detail(
          "Didn't find a good displayField in the table behind the layer. Layer {} won't have a displayField set.",
          name);
      return;
    }
    kLog.Detail("Resetting the displayField from {} to {} for layer {}.", Shown(old_field), chosen, name);
    Set(id, old_field, chosen);
  }

  void VisitTable(size_t map, const Layer& layer) {
    const std::string name = layer.name.empty() ? "No name" : layer.name;
    kLog.Detail("Processing table {}.", name);
    const std::string id = MsdEditor::MakeLayerId(map, layer.id);
    std::string old_field;
    IgnoreFailure(editor_.DisplayField(id, old_field));
    TablePtr table;
    if (FAILED(sources_.OpenTable(layer.data, table))) {
      kLog.Log(LogLevel::kScope, LogCode::kStep,
               "Unable to refresh fields for table: {} (ipTable is null). Skiping it.", name);
      return;
    }
    // Unlike in VisitLayer, an existing field only has to be present in the table; area and length
    // are not looked at here.
    if (!old_field.empty() && HasField(*table, old_field)) return;
    kLog.Detail("DisplayField {} in table {} is invalid (empty or not found in table).", Shown(old_field), name);
    const std::string chosen = ProposeDisplayField(*table);
    if (chosen.empty()) {
      IgnoreFailure(editor_.SetDisplayField(id, ""));
      kLog.Detail("didn't find a good displayField in the table. Table {} won't have a displayField set.", name);
      return;
    }
    kLog.Detail("Resetting the displayField to be {} for table {}.", chosen, name);
    Set(id, old_field, chosen);
  }

  void Set(const std::string& id, const std::string& old_field, const std::string& chosen) {
    // Setting the same field again would mark the document as updated and cause a needless save.
    if (chosen == old_field) return;
    // A field that could not be set does not count as an update, and the walk continues with the
    // next entry.
    if (SUCCEEDED(editor_.SetDisplayField(id, chosen))) updated_ = true;
  }

  MsdEditor& editor_;
  DataSources sources_;
  bool updated_ = false;
};

}  // namespace

bool IsAreaOrLengthField(const Table& table, std::string_view name) {
  // Area and length fields belong to the geometry of a feature class, so for a plain table the
  // answer is no without a look at the indexes.
  if (!table.IsFeatureClass()) return false;
  return SameColumn(table, table.AreaIndex(), name) || SameColumn(table, table.LengthIndex(), name);
}

bool HasField(const Table& table, std::string_view name) { return table.FindField(name) >= 0; }

HRESULT RefreshLayerFieldsForZDS(const FileSystemPath& msd) {
  MsdEditor editor;
  RETURN_IF_FAILED(editor.Open(msd));
  Walk walk(editor);
  walk.Run();
  // Leaves the file on disk unwritten when no field was replaced, which counts as success.
  if (!walk.Updated()) {
    kLog.Detail("No layer/table was updated. No-op.");
    editor.Close();
    return S_OK;
  }
  kLog.Detail("At least one layer/table was updated. Saving the msd.");
  // Save is given no path and relies on the editor's own, so that is checked first.
  if (editor.Path().IsEmpty()) return Fail(E_FAIL, "The map document does not know its own path.");
  RETURN_IF_FAILED(editor.Save());
  editor.Close();
  return S_OK;
}

}  // namespace zandrel::DisplayFieldRepair
