#pragma once

#include <string>

#include "platform/com/hresult.h"
#include "platform/mapping/definitions/manifest.h"
#include "publishing/sdmapping/data_reference_mode.h"

namespace zandrel {

// The service that a definition stages, as its manifest names it. Read once, before anything else uses the manifest's
// configuration; the publishers only read it.
struct StagedService {
  std::string name;
  std::string type;
  std::string folder;     // Empty for the root.
  std::string full_name;  // "folder/name", or the name at the root.
  DataReferenceMode data_reference = DataReferenceMode::kReference;
  std::string manifest_host_name;  // The machine that staged the definition.

  bool IsDataByValue() const { return data_reference == DataReferenceMode::kValue; }
  bool IsDataByReference() const { return data_reference == DataReferenceMode::kReference; }
  // The definition brings copies of some of its data, or of all of it.
  bool CopiesData() const { return !IsDataByReference(); }

  // The manifest must be that of a service definition, with exactly one configuration, whose name, type and folder
  // can each be a component of a path on the server. A folder of "/" is the root.
  static HRESULT Read(const ServiceManifest& manifest, StagedService& service);
};

}  // namespace zandrel
