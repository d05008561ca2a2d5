#include "staging/swizzlers/reverse_swizzler.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geodatabase/connection_string.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"ReverseSwizzler.ReverseSwizzleMapLayersWithByRefStores"};

}  // namespace

HRESULT ReverseSwizzler::ReverseSwizzleMsd(const FileSystemPath& msd) const {
  MsdEditor editor;
  if (const HRESULT hr = editor.Open(msd); FAILED(hr)) {
    kLog.Error("Failed to open the msd (just copied to %TEMP%)");
    return hr;
  }
  for (const std::string& frame : editor.FrameNames()) {
    kLog.LogMessage(LogLevel::kDetail, LogCode::kDetail, fmt::format("Reverse swizzling layer {}.", frame));
    std::vector<std::string> ids;
    RETURN_IF_FAILED(editor.LayerIds(frame, ids));
    for (const std::string& id : ids) RETURN_IF_FAILED(ReverseSwizzleMapLayerWithByRefStores(editor, id));
    RETURN_IF_FAILED(ReverseSwizzleMapTablesWithByRefStores(editor, frame));
  }
  RETURN_IF_FAILED(editor.Save());
  editor.Close();
  return S_OK;
}

// Groups are entered at any depth.
HRESULT ReverseSwizzler::ReverseSwizzleMapLayerWithByRefStores(MsdEditor& editor, const std::string& id) const {
  std::vector<std::string> sublayers;
  RETURN_IF_FAILED(editor.SublayerIds(id, sublayers));
  for (const std::string& sublayer : sublayers)
    RETURN_IF_FAILED(ReverseSwizzleMapLayerWithByRefStores(editor, sublayer));
  return editor.IsDataLayer(id) ? ReverseSwizzleSource(editor, id) : S_OK;
}

HRESULT ReverseSwizzler::ReverseSwizzleMapTablesWithByRefStores(MsdEditor& editor, std::string_view frame) const {
  std::vector<std::string> ids;
  RETURN_IF_FAILED(editor.TableIds(frame, ids));
  for (const std::string& id : ids) {
    if (id.empty()) return Fail(E_FAIL, "A table of the document has no ID.");
    if (editor.IsDataLayer(id)) RETURN_IF_FAILED(ReverseSwizzleSource(editor, id));
  }
  return S_OK;
}

// The data store's connection string goes into the document, which is the purpose of an export; it is never logged.
// A layer over several sources gets each of its own.
HRESULT ReverseSwizzler::ReverseSwizzleSource(MsdEditor& editor, const std::string& id) const {
  std::vector<std::string> connections;
  std::vector<std::string> types;
  RETURN_IF_FAILED(editor.ConnectionStrings(id, connections));
  RETURN_IF_FAILED(editor.FactoryTypes(id, types));
  bool changed = false;
  for (std::string& connection : connections) {
    const std::string item_id = DataStoreIdOf(connection);
    if (item_id.empty()) continue;
    std::optional<DataStoreItem> item;
    RETURN_IF_FAILED(admin_.FindDataStoreItem(item_id, item));
    if (!item || item->ConnectionString().empty()) {
      return Fail(E_FAIL, "The data store '{}' that the document names has no connection string.", item_id);
    }
    connection = item->ConnectionString();
    changed = true;
  }
  if (!changed) return S_OK;
  if (connections.size() == 1) return editor.UpdateConnection(id, connections[0], types[0], "", /*validate=*/true);
  return editor.UpdateMultipleConnections(id, connections, std::vector<std::string>(connections.size()), types,
                                          /*validate=*/true);
}

}  // namespace zandrel
