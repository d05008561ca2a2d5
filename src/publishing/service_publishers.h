#pragma once

#include <optional>
#include <string>

#include "publishing/pipeline/sd_publisher.h"
#include "publishing/scene_cache.h"

// The publishers of the types of service that are not maps or images. Each does only what its type needs beyond the
// pipeline: a check of the manifest, pointing the configuration at the extracted document and the data at the
// server's, and the paths of the containerised deployment.
namespace zandrel {

// Re-points the data connections of a definition published by reference. `swizzle` is the type's swizzler.
enum class SwizzlerKind { kGeocode, kGeoData, kGlobe, kGP };

class SDGeocodeServicePublisher final : public SDPublisher {
 public:
  using SDPublisher::SDPublisher;

  HRESULT DoCacheManifestValues() override;
  HRESULT DoAfterSDExtraction() override;
  bool DoNeedsZippedInputFolderInTarrowind() override;
  HRESULT DoUpdateGisResPathForTarrowind(ServiceConfiguration& configuration) override;

 private:
  HRESULT UpdateLocatorWorkspacePath();

  bool needs_zipped_input_ = false;
};

class SDGeoDataServicePublisher final : public SDPublisher {
 public:
  using SDPublisher::SDPublisher;

  HRESULT DoCacheManifestValues() override;
  HRESULT DoAfterSDExtraction() override;
};

// Globe definitions are refused by the pipeline before this runs; it stays for what it shares with scene services.
class SDGlobeServicePublisher : public SDPublisher {
 public:
  using SDPublisher::SDPublisher;

  HRESULT DoAfterSDExtraction() override;

  // Points "FilePath" of the configuration, and the mapping's document, at the extracted document.
  static HRESULT UpdateFilePath(SDPublisher& publisher);

 private:
  HRESULT SetGlobeCacheDir();
};

class SDGPServicePublisher final : public SDPublisher {
 public:
  using SDPublisher::SDPublisher;

  HRESULT DoCacheManifestValues() override;
  HRESULT DoAfterSDExtraction() override;
  bool DoNeedsZippedInputFolderInTarrowind() override;
  HRESULT DoUpdateGisResPathForTarrowind(ServiceConfiguration& configuration) override;
};

// The server refuses this type, which has no runtime here; every operation is the base's.
class SDQXServicePublisher final : public SDPublisher {
 public:
  using SDPublisher::SDPublisher;
};

class SDSceneServicePublisher final : public SDPublisher {
 public:
  using SDPublisher::SDPublisher;

  HRESULT DoPreProcessManifest() override;
  HRESULT DoCacheManifestValues() override;
  HRESULT DoAfterSDExtraction() override;
  void DoAfterCreateConfiguration() override;
  HRESULT DoReleaseServiceObjects() override;

 private:
  HRESULT SetInstanceLimits();
  HRESULT GetBuildingInfo();

  std::string cache_dir_;
  FileSystemPath cache_folder_;
  // The cache of the service that is replaced, kept until the new one stands.
  SceneCacheReplacement replaced_cache_;
  // The outermost folder that the new cache is made in and that was not there before: it goes when the creation fails.
  FileSystemPath created_cache_top_;
};

// Runs the swizzler of the type over the publisher's mapping, when the definition's data stays where it is.
HRESULT SwizzleService(SDPublisher& publisher, SwizzlerKind kind);

}  // namespace zandrel
