/*
 * Looks up the version that a request names, checks that it can take the request's session, and
 * begins an edit on it. BeginVersionEdit goes through FindEditVersion, which ends in
 * RequireSessionSupport, so a refused session fails before the edit scope begins. A request
 * without a session passes that check on any version.
 */
#include "asynctools/version_steps.h"

#include <memory>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/geodatabase/errors.h"

namespace zandrel {

HRESULT RequireSessionSupport(const Version& version, const GUID& session_id) {
  if (session_id == GUID{} || version.SupportsServiceSessions()) return S_OK;
  return Fail(GDB_E_NO_SERVICE_SESSION, "The version '{}' takes no service sessions.", version.Name());
}

HRESULT FindEditVersion(Workspace& workspace, std::string_view name, const GUID& session, VersionPtr& version) {
  std::shared_ptr<VersionCatalog> catalog;
  RETURN_IF_FAILED(VersionCatalog::Open(workspace, catalog));
  RETURN_IF_FAILED(catalog->FindVersion(name, version));
  return RequireSessionSupport(*version, session);
}

HRESULT BeginVersionEdit(Workspace& workspace, std::string_view name, const GUID& session, VersionEditScope& scope) {
  VersionPtr version;
  RETURN_IF_FAILED(FindEditVersion(workspace, name, session, version));
  return scope.Begin(std::move(version), session);
}

}  // namespace zandrel
