#pragma once

#include "platform/framework/files/file.h"
#include "platform/geodatabase/internal/ogr/ogr_support.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"

namespace zandrel {

// A GeoPackage. GDAL opens it, lends it the spatial SQL functions, and creates and deletes its tables. Rows go through
// SQL on GDAL's connection, because GDAL's layers remember what other processes may since have changed.
class SqliteStore final : public Store {
 public:
  SqliteStore(WorkspaceKind kind, std::string path, bool read_only);
  ~SqliteStore() override;
  HRESULT Open(bool create);

  HRESULT ListTables(std::vector<DatasetName>& names) override;
  HRESULT FindTable(std::string_view name, DatasetName& found) override;
  HRESULT OpenTable(const std::string& name, std::unique_ptr<TableStore>& table) override;
  HRESULT CreateTable(const std::string& name, const Fields& fields, const CreateTableOptions& options,
                      std::unique_ptr<TableStore>& table) override;

  bool HasCatalog() const override { return has_catalog_; }
  HRESULT ReadItems(ItemKind kind, std::vector<JsonObject>& items) override;
  HRESULT ReadItem(ItemKind kind, std::string_view name, JsonObject& item) override;
  HRESULT WriteItem(ItemKind kind, std::string_view name, const JsonObject& item) override;
  HRESULT DeleteItem(ItemKind kind, std::string_view name) override;
  FileSystemPath LockFolder() const override;
  Database* Sql() override { return database_.get(); }

  // A second connection whose layers are up to date, for one use.
  HRESULT OpenAfresh(Access access, GdalDataset& dataset) const;
  // The same for a change that GDAL makes: a table made, indexed or dropped, its metadata. GDAL looks for its own
  // tables (the extensions, the column descriptions, the spatial references) and then adds them or their rows, so two
  // processes that do so at once in a shared geodatabase both try to add them. Such changes take turns: while `lock`
  // is open, no other connection makes one. Close the dataset first.
  HRESULT OpenForChange(File& lock, GdalDataset& dataset) const;

 private:
  HRESULT CreateCatalog();

  WorkspaceKind kind_;
  std::string path_;
  bool read_only_;
  GdalDataset dataset_;
  std::unique_ptr<Database> database_;
  bool has_catalog_ = false;
};

}  // namespace zandrel
