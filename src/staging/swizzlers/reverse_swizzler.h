#pragma once

#include "platform/client/admin/server_admin.h"
#include "platform/mapping/document/msd_editor.h"

namespace zandrel {

// Gives the layers and tables of a published map document that name their database by data store ID the database's
// real connection string again, as the server has it: for a document that leaves the server in an export.
class ReverseSwizzler {
 public:
  explicit ReverseSwizzler(ServerAdmin admin) : admin_(std::move(admin)) {}

  // In place; a document without such connections is saved unchanged.
  HRESULT ReverseSwizzleMsd(const FileSystemPath& msd) const;

 private:
  HRESULT ReverseSwizzleMapLayerWithByRefStores(MsdEditor& editor, const std::string& id) const;
  HRESULT ReverseSwizzleMapTablesWithByRefStores(MsdEditor& editor, std::string_view frame) const;
  HRESULT ReverseSwizzleSource(MsdEditor& editor, const std::string& id) const;

  ServerAdmin admin_;
};

}  // namespace zandrel
