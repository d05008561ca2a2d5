/*
 * Maps each workspace kind to a factory ProgID and back through one table, so both directions
 * agree. The kind lookup returns the stored string with its version, while the reverse lookup
 * trims its input and compares both sides without version or case.
 */
#include "platform/geodatabase/workspace_factory.h"

#include <utility>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kVersion = ".1";

constexpr std::pair<WorkspaceKind, std::string_view> kFactories[] = {
    {WorkspaceKind::kEnterprise, "kelmDataSourcesGDB.GvxWorkspaceFactory.1"},
    {WorkspaceKind::kFileGeodatabase, "kelmDataSourcesGDB.FileGDBWorkspaceFactory.1"},
    {WorkspaceKind::kMobileGeodatabase, "kelmDataSourcesGDB.SqliteWorkspaceFactory.1"},
    {WorkspaceKind::kGeoPackage, "kelmDataSourcesGDB.GeoPackageWorkspaceFactory.1"},
    {WorkspaceKind::kShapefile, "kelmDataSourcesFile.ShapefileWorkspaceFactory.1"},
    {WorkspaceKind::kText, "kelmDataSourcesOleDB.TextFileWorkspaceFactory.1"},
    {WorkspaceKind::kGeoJson, "kelmDataSourcesFile.GeoJsonWorkspaceFactory.1"},
    {WorkspaceKind::kMemory, "kelmDataSourcesGDB.InMemoryWorkspaceFactory.1"},
    {WorkspaceKind::kPostgreSQL, "kelmDataSourcesGDB.SqlWorkspaceFactory.1"},
};

// Only a ".1" ending is cut: "kelmDataSourcesGDB.GvxWorkspaceFactory.2" keeps its version and so
// matches no entry. The result is a view into the argument's characters and must not outlive them.
std::string_view WithoutVersion(std::string_view prog_id) {
  return EndsWithNoCase(prog_id, kVersion) ? prog_id.substr(0, prog_id.size() - kVersion.size()) : prog_id;
}

}  // namespace

std::string_view WorkspaceFactoryProgID(WorkspaceKind kind) {
  for (const auto& [known, prog_id] : kFactories) {
    if (known == kind) return prog_id;
  }
  // A kind with no row in the table gives an empty view, not an error.
  return {};
}

std::optional<WorkspaceKind> WorkspaceKindFromProgID(std::string_view prog_id) {
  for (const auto& [kind, known] : kFactories) {
    if (EqualsNoCase(WithoutVersion(known), WithoutVersion(Trim(prog_id)))) return kind;
  }
  return std::nullopt;
}

}  // namespace zandrel
