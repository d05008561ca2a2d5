#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapping/document/map_document.h"

namespace zandrel {

// How a layer's or table's workspace is opened, by the names that service documents and swizzlers compare.
namespace WorkspaceFactoryType {
inline constexpr std::string_view kGvx = "GVX";  // An enterprise geodatabase, by connection string.
inline constexpr std::string_view kOleDb = "OLE Database";
inline constexpr std::string_view kFileGeodatabase = "File Geodatabase";
inline constexpr std::string_view kSQLite = "SQLite";  // GeoPackages and mobile geodatabases.
inline constexpr std::string_view kShapefile = "Shapefile";
inline constexpr std::string_view kTextFile = "Text File";
inline constexpr std::string_view kRaster = "Raster";
}  // namespace WorkspaceFactoryType

// Whether the type stands for a database reached by a connection string, rather than for files.
bool IsDatabaseFactoryType(std::string_view type);

// Edits where the layers and tables of a map document take their data, addressing each by an ID string that holds
// its map and its layer ID. Layers are reached at any depth through `SublayerIds`. Changes stay in memory until
// `Save`.
class MsdEditor {
 public:
  HRESULT Open(const FileSystemPath& path);
  // In place.
  HRESULT Save() const;
  void Close();
  // Of the open document; empty when none is open.
  const FileSystemPath& Path() const { return path_; }

  // The ID string of a layer or table of the map at `map` in the document's list.
  static std::string MakeLayerId(size_t map, int layer);

  std::vector<std::string> FrameNames() const;
  // The top-level layers of a map, or its tables. E_INVALIDARG for a map that is not there.
  HRESULT LayerIds(std::string_view frame, std::vector<std::string>& ids) const;
  HRESULT TableIds(std::string_view frame, std::vector<std::string>& ids) const;
  // The members of a group layer; none for another layer.
  HRESULT SublayerIds(std::string_view id, std::vector<std::string>& ids) const;

  // A layer or table that reads data, rather than a group.
  bool IsDataLayer(std::string_view id) const;
  HRESULT DisplayName(std::string_view id, std::string& name) const;
  HRESULT DatasetName(std::string_view id, std::string& name) const;
  HRESULT FactoryType(std::string_view id, std::string& type) const;
  // That of an enterprise or OLE DB connection; for files "DATABASE=<path>", and for SQLite files
  // "DB_CONNECTION_PROPERTIES=<path>". It may hold a password.
  HRESULT ConnectionString(std::string_view id, std::string& connection_string) const;

  // Empty when none is chosen.
  HRESULT DisplayField(std::string_view id, std::string& field) const;
  HRESULT SetDisplayField(std::string_view id, std::string_view field);

  // None for a layer or table that has no time description.
  HRESULT Time(std::string_view id, std::optional<LayerTime>& time) const;
  HRESULT SetTime(std::string_view id, std::optional<LayerTime> time);
  // Of a map by name, in any case. E_INVALIDARG for a map that is not there.
  HRESULT FrameTime(std::string_view frame, std::optional<MapTime>& time) const;
  HRESULT SetFrameTime(std::string_view frame, std::optional<MapTime> time);

  // Whether services show the metadata of the layer's data rather than the layer's own.
  HRESULT UsesSourceMetadata(std::string_view id, bool& uses) const;
  // The layer's own metadata document, as XML text; empty when it has none.
  HRESULT LayerMetadata(std::string_view id, std::string& xml) const;
  // That of the table behind the layer, which must open; empty when it has none.
  HRESULT SourceMetadata(std::string_view id, std::string& xml) const;
  HRESULT SetLayerMetadata(std::string_view id, std::string_view xml, bool use_source_metadata);

  // Points the layer or table at a database. An empty dataset keeps the old one. With `validate`, the table must
  // open there (OLE DB connections, which this platform never opens, are taken as they are); otherwise nothing changes.
  HRESULT UpdateConnection(std::string_view id, std::string_view connection_string, std::string_view factory_type,
                           std::string_view dataset, bool validate);
  // Points the layer or table at a file or workspace at `path`, validated in the same way.
  HRESULT UpdateDataPath(std::string_view id, const FileSystemPath& path, bool validate);

  // A raster layer whose raster function reads its sources.
  bool IsFunctionRasterLayer(std::string_view id) const;
  // The connection strings of a layer's data, one for each source (in the form of `ConnectionString`), and their
  // factory types. A layer with one connection has one; one without data, none.
  HRESULT ConnectionStrings(std::string_view id, std::vector<std::string>& connection_strings) const;
  HRESULT FactoryTypes(std::string_view id, std::vector<std::string>& types) const;
  // Points each source of a function-raster layer at a new place: a connection string, or a path (also in the form
  // "DATABASE=<path>"). With `validate` each must be found there; otherwise nothing changes.
  HRESULT UpdateFunctionRasterConnections(std::string_view id, const std::vector<std::string>& connections,
                                          bool validate);
  // The same for a layer over several workspaces, each taken by its factory type. A dataset that is empty keeps the
  // source's.
  HRESULT UpdateMultipleConnections(std::string_view id, const std::vector<std::string>& connections,
                                    const std::vector<std::string>& datasets, const std::vector<std::string>& types,
                                    bool validate);

  const MapDocument& Document() const { return document_; }

 private:
  HRESULT Find(std::string_view id, Layer*& layer);
  HRESULT Find(std::string_view id, const Layer*& layer) const;
  HRESULT FindMap(std::string_view frame, Map*& map);
  HRESULT Validate(const Layer& layer, const DataConnection& data) const;

  FileSystemPath path_;
  MapDocument document_;
  bool open_ = false;
};

}  // namespace zandrel
