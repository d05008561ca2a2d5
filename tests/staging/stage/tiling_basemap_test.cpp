/*
 * Checks InstallsTilingBasemap against a table in which each row gives the manifest kind, the
 * optional draft type, the service type, the cached flag and the expected answer.
 */
#include "staging/stage/tiling_basemap.h"

#include "support/testing.h"

namespace zandrel::staging {
namespace {

// For kDraft, a map installs only when cached, while a vector tile service installs uncached, even
// from a feature draft. Being cached does not help feature, image or scene services, and both
// kServiceDraft rows expect false.
TEST(TilingBasemap, IsInstalledForVectorTilesAndForCachedTiledDraftsOfAPublisher) {
  const struct {
    ManifestKind kind;
    std::optional<ServiceType> draft_type;
    ServiceType service_type;
    bool cached, installs;
  } cases[] = {
      {ManifestKind::kDraft, ServiceType::kMap, ServiceType::kMap, true, true},
      {ManifestKind::kDraft, ServiceType::kMap, ServiceType::kMap, false, false},
      {ManifestKind::kDraft, ServiceType::kVectorTile, ServiceType::kVectorTile, false, true},
      // A feature service whose draft makes a vector tile package.
      {ManifestKind::kDraft, ServiceType::kFeature, ServiceType::kVectorTile, false, true},
      {ManifestKind::kDraft, ServiceType::kFeature, ServiceType::kFeature, true, false},
      {ManifestKind::kDraft, ServiceType::kImage, ServiceType::kImage, true, false},
      {ManifestKind::kDraft, std::nullopt, ServiceType::kScene, true, false},
      {ManifestKind::kServiceDraft, ServiceType::kMap, ServiceType::kMap, true, false},
      {ManifestKind::kServiceDraft, ServiceType::kVectorTile, ServiceType::kVectorTile, false, false},
  };
  for (const auto& c : cases) {
    // The trace names the failing row, since EXPECT_EQ lets the loop go on to the remaining cases.
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << static_cast<int>(c.service_type) << " "
                                    << c.cached);
    EXPECT_EQ(InstallsTilingBasemap({c.kind, c.draft_type, c.service_type, c.cached}), c.installs);
  }
}

}  // namespace
}  // namespace zandrel::staging
