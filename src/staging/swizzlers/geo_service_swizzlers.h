#pragma once

#include "staging/swizzlers/map_service_swizzler.h"

namespace zandrel {

// Geocode services: the locator's folder ("LocatorWorkspacePath" with "Locator"), or the database that holds it
// ("locatorWorkspaceConnectionString").
class GeocodeServiceSwizzler final : public SwizzlerBase, public ISwizzleService {
 public:
  using SwizzlerBase::SwizzlerBase;

  HRESULT Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) override;
  HRESULT SwizzleWithByValueStore(ISDMapping&, std::string_view) override { return E_NOTIMPL; }
  HRESULT Externalize(ServiceConfiguration& configuration, const JsonObject* options,
                      std::optional<JsonObject>* result) override;

 private:
  HRESULT SwizzleLocatorFile(ISDMapping& mapping, ServiceConfiguration& configuration);
};

// Geodata services: a file geodatabase ("FilePath") or an enterprise one ("ConnectionString").
class GeoDataServiceSwizzler final : public SwizzlerBase, public ISwizzleService {
 public:
  using SwizzlerBase::SwizzlerBase;

  HRESULT Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) override;
  HRESULT SwizzleWithByValueStore(ISDMapping&, std::string_view) override { return E_NOTIMPL; }
  HRESULT Externalize(ServiceConfiguration& configuration, const JsonObject* options,
                      std::optional<JsonObject>* result) override;
};

// Globe services: the layers and tables of the globe document ("FilePath"), which has the form of a map document.
class GlobeServiceSwizzler final : public MsdSwizzlerBase, public ISwizzleService {
 public:
  using MsdSwizzlerBase::MsdSwizzlerBase;

  HRESULT Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) override;
  HRESULT SwizzleWithByValueStore(ISDMapping&, std::string_view) override { return E_NOTIMPL; }
  HRESULT Externalize(ServiceConfiguration& configuration, const JsonObject* options,
                      std::optional<JsonObject>* result) override;
};

// GP services: the data that the default values of the toolbox's tasks name ("Toolbox"). The caller's choice of
// data-store IDs does not count: a GP service always takes them.
class GPServiceSwizzler final : public SwizzlerBase, public ISwizzleService {
 public:
  using SwizzlerBase::SwizzlerBase;

  // Re-points each default value that is a path or a connection string, and rewrites the toolbox. S_FALSE when none
  // changed.
  static HRESULT SwizzleToolbox(const SwizzleHelper& helper, const FileSystemPath& toolbox);

  HRESULT Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) override;
  HRESULT SwizzleWithByValueStore(ISDMapping&, std::string_view) override { return E_NOTIMPL; }
  HRESULT Externalize(ServiceConfiguration&, const JsonObject*, std::optional<JsonObject>*) override {
    return E_NOTIMPL;
  }
};

}  // namespace zandrel
