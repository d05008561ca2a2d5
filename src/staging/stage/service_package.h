#pragma once

#include <string>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "staging/stage/draft_reading.h"

// A draft whose tiles are cooked locally makes a package instead of a service definition.
namespace zandrel::staging {

struct PackageStaging {
  const ServiceDraft& draft;
  const DraftFacts& facts;
  FileSystemPath document;             // The prepared document, with the published map alone.
  FileSystemPath run_folder;           // The run's own.
  FileSystemPath tile_caching_folder;  // Where the package is made; empty beside the output.
  ITrackCancel* cancel = nullptr;
  IGPMessages* messages = nullptr;
  bool overwrite_output = false;  // An existing package may be replaced.
};

// ".tpk" for a map service of a server below 10.7, ".tpkx" for a later or unknown one or a cache of storage format 2,
// ".vtpk" for vector tiles. E_NOTIMPL for point-cloud scenes, E_FAIL for any other type.
HRESULT PackageExtension(const ServiceDraft& draft, const DraftFacts& facts, std::string& extension);

// Cooks the map into a package at `output`, whose extension it gives. E_FAIL, with nothing written, for a draft
// without a tile cache description, or whose cache extent vector tiles cannot have.
HRESULT CreateServicePackage(const PackageStaging& staging, FileSystemPath& output);

// The draft's tileCachingPath, when it names a folder that exists and takes a new file. A folder that does not is
// handed back all the same, with false, so that the package fails there with its own error.
bool GetTileCachePath(const ServiceDraft& draft, std::string& folder);

}  // namespace zandrel::staging
