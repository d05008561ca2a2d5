/*
 * Decides from an entry's path alone whether it is stored, as a JSON document or as an attachment,
 * and under which id and name. MapVoxelEntry serves voxel layers and MapSceneEntry the other ones;
 * neither keeps state. Both try their rules from top to bottom and the first match wins, so the
 * order matters for a path that contains several of the words. Paths use backslashes, and the
 * fixed skips (6, 10, 11) are the lengths of "nodes\", "variables\" and "statistics\".
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "handlers/scene/scene_package_handler_base.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

using Kind = SceneEntryTarget::Kind;

constexpr std::string_view kMeshBinary = "content-type: application/octet-stream; charset=binary";

// What stands in front of the first `x`, less the folder separator before it; all of `p` without `x`.
std::string Before(std::string_view p, std::string_view x) {
  const size_t at = p.find(x);
  if (at == std::string_view::npos) return std::string(p);
  // The character in front of `x` is dropped whatever it is, so this takes off a dot as well:
  // "nodes\12\geometries\0.bin.gz" cut at "bin." gives "nodes\12\geometries\0". The test for 0
  // keeps at - 1 from wrapping round.
  return std::string(p.substr(0, at == 0 ? 0 : at - 1));
}

std::string Under(std::string_view t) { return ReplaceAll(t, "\\", "_"); }

// The folder name after the first `skip` characters: the node id of "nodes\12\...", the variable of
// "variables\v\...".
std::string FolderAfter(std::string_view t, size_t skip) {
  // A path that ends within the skipped part has no folder name; substr would throw for a start
  // beyond the end.
  if (t.size() <= skip) return {};
  const std::string_view rest = t.substr(skip);
  return std::string(rest.substr(0, rest.find('\\')));
}

// Found after the start: a name at the very start of the path does not count.
bool ContainsAfterStart(std::string_view p, std::string_view x) {
  // Only the first occurrence is looked at: a path that begins with `x` does not count even if `x`
  // comes again later.
  const size_t at = p.find(x);
  return at != std::string_view::npos && at > 0;
}

bool ContainsAnywhere(std::string_view p, std::string_view x) { return p.find(x) != std::string_view::npos; }

std::string AfterLast(std::string_view t, char c) {
  const size_t at = t.rfind(c);
  return std::string(at == std::string_view::npos ? t : t.substr(at + 1));
}

// A gzipped JSON entry, stored as a document.
SceneEntryTarget Document(std::string id) {
  return {.kind = Kind::kDocument, .inflate = true, .document = std::move(id)};
}

// The same, for an entry whose document the store may refuse without failing the copy.
SceneEntryTarget DocumentThatMayFail(std::string id) {
  SceneEntryTarget target = Document(std::move(id));
  target.ignore_failure = true;
  return target;
}

SceneEntryTarget Attachment(std::string document, std::string name, std::string_view content_type, bool inflate) {
  return {Kind::kAttachment, inflate, std::move(document), std::move(name), std::string(content_type), false};
}

// "nodes\12\textures\0.jpg" becomes the attachment "nodes_12_textures_0" of the document
// "nodes_12_resources". The bytes are stored as they are, and the extension is expressed by the
// content type instead of the name.
SceneEntryTarget Texture(std::string_view p, bool current) {
  const std::string t = Before(p, "bin");
  const std::string document = "nodes_" + FolderAfter(t, 6) + "_resources";
  const std::string name = Under(t);
  const size_t dot = name.find('.');
  const std::string extension = dot == std::string::npos ? "" : ToLower(name.substr(dot));
  const std::string bare = name.substr(0, dot);
  if (extension == ".jpeg" || extension == ".jpg") return Attachment(document, bare, "image/jpg", false);
  if (extension == ".ktx2") return Attachment(document, bare, "image/ktx2", false);
  // A layer that is not current keeps the extension in the name and has no content type, for
  // ".png" too, so this must stand before the PNG rule.
  if (!current) return Attachment(document, name, "", false);
  if (extension == ".png") return Attachment(document, bare, "image/png", false);
  return Attachment(document, bare, "application/octet-stream; charset=binary", false);
}

}  // namespace

SceneEntryTarget MapSceneEntry(std::string_view n, SceneLayerTraits layer, std::string_view prefix) {
  const bool point_cloud = layer.point_cloud;
  const bool current = layer.current;
  if (n.starts_with("metadata.json") || n.starts_with("3dSceneLayer.json")) return {};
  // The rules look at the whole path; ids and names are made of what follows the sublayer's folder.
  const std::string_view p = n.starts_with('\\') ? n.substr(1) : n;
  // The min keeps substr from throwing when the path is shorter than the prefix.
  const std::string_view q = p.substr(std::min(prefix.size(), p.size()));
  const std::string_view pc_binary_gzip = "application/octet-stream+gzip";

  // "nodes\12\3dNodeIndexDocument.json.gz" gives the id "nodes_12".
  if (ContainsAfterStart(p, "3dNodeIndexDocument")) return Document(Under(Before(q, "3dNode")));
  if (ContainsAfterStart(p, "shared")) return DocumentThatMayFail(Under(Before(q, "sharedResource.json.gz")));
  // The whole path becomes the id of a document of its own, whose single content is named
  // "attachment".
  if (p.starts_with("resources\\styles")) {
    return Attachment(Under(q), "attachment", "application/octet-stream", false);
  }
  if (ContainsAfterStart(p, "features")) return DocumentThatMayFail(Under(Before(q, "json.gz")));
  if (ContainsAfterStart(p, "geometries")) {
    std::string path(q);
    bool inflate = !point_cloud;
    const size_t dot = path.rfind('.');
    // A plain ".bin" is not compressed, so it is stored without inflating. For ".bin.gz" the last
    // extension is ".gz"; the name is then cut at "bin." below, and both forms end up with the
    // same name.
    if (dot != std::string::npos && EqualsNoCase(std::string_view(path).substr(dot), ".bin")) {
      path.erase(dot);
      inflate = false;
    }
    const std::string t = Before(path, "bin.");
    // Point clouds keep their gzip bytes and say so in the content type:
    // "nodes\12\geometries\0.bin.gz" is stored as "xyz" in the document "L0_N12".
    if (point_cloud) {
      return Attachment("L0_N" + FolderAfter(t, 6), "xyz",
                        ContainsAnywhere(p, ".bin.gz") ? pc_binary_gzip : "application/octet-stream", false);
    }
    return Attachment("nodes_" + FolderAfter(t, 6) + "_resources", Under(t), kMeshBinary, inflate);
  }
  if (ContainsAfterStart(p, "attributes")) {
    const std::string t = Before(q, "bin.");
    if (point_cloud) {
      // "nodes\12\attributes\2.bin.gz" gives the attachment "A2" of "L0_N12", beside the node's
      // "xyz".
      return Attachment("L0_N" + FolderAfter(t, 6), "A" + AfterLast(t, '\\'),
                        ContainsAnywhere(p, ".bin.gz") ? pc_binary_gzip : "application/octet-stream", false);
    }
    return Attachment("nodes_" + FolderAfter(t, 6) + "_resources", Under(t), kMeshBinary, true);
  }
  if (EqualsNoCase(n, "stats.json.gz") || EqualsNoCase(n, "statistics.json.gz")) {
    return Document("layer_0_stats");
  }
  // The folder may open the path, hence the search from the start: "nodepages\0.json.gz" gives
  // "nodepage_0".
  if (ContainsAnywhere(p, "nodepages")) return Document("nodepage_" + AfterLast(Before(q, "json.gz"), '\\'));
  if (ContainsAfterStart(p, "textures")) return Texture(q, current);
  if (ContainsAnywhere(p, "statistics")) {
    if (point_cloud) {
      const std::string t = Before(q, "json.gz");
      // "statistics\2.json.gz" gives the attachment "A2", the same name that the attribute's
      // values have in the node documents.
      const size_t slash = t.find('\\');
      return Attachment("layer_0_stats", "A" + (slash == std::string::npos ? t : t.substr(slash + 1)), pc_binary_gzip,
                        false);
    }
    // "statistics\f_3\0.json.gz" gives "statistics_f_3".
    return Document("statistics_" + FolderAfter(q, 11));
  }
  return {};
}

SceneEntryTarget MapVoxelEntry(std::string_view n) {
  if (n.starts_with("layer.json")) return {};
  const std::string_view p = n.starts_with('\\') ? n.substr(1) : n;
  if (ContainsAfterStart(p, "index") || ContainsAfterStart(p, "stats")) return Document(Under(Before(p, "json.")));
  if (ContainsAfterStart(p, "tree") || ContainsAfterStart(p, "bundles")) {
    const std::string t = Before(p, "bin.");
    std::string name = Under(t);
    // Dashes are replaced for bundles only: "variables\0\bundles\r0-c1.bin.gz" is stored as
    // "variables_0_bundles_r0_c1" in "variables_0_resources".
    if (ContainsAfterStart(p, "bundles") && !ContainsAfterStart(p, "tree")) name = ReplaceAll(name, "-", "_");
    return Attachment("variables_" + FolderAfter(t, 10) + "_resources", name, kMeshBinary, true);
  }
  if (p.starts_with("resources")) return Attachment(Under(p), "attachment", "application/octet-stream", false);
  return {};
}

}  // namespace zandrel
