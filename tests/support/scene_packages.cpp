/*
 * Builds scene layer packages in memory as a map from entry name to stored bytes, then writes such
 * a map as a zip file. A test can change, add or erase entries between the two steps to get a
 * package with a particular defect. Node content comes from one shared helper, and binary content
 * from a formula, so that equal calls give equal bytes to compare with. Failures throw
 * `std::runtime_error`, since these functions return values.
 */
#include "support/scene_packages.h"

#include <stdexcept>

#include "platform/framework/data/json.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/files/zip.h"

namespace zandrel {
namespace {

// Byte i is (31 i + 7 seed) mod 251: seed 1 starts 7, 38, 69. The same seed gives the same bytes
// on each call, so a test can compare content without keeping a file.
std::string Binary(int seed, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) % 251);
  return bytes;
}

// `prefix` is empty or ends in "/", as it is joined to "nodes/" directly. Without `full`, a node
// gets its index document and geometry only.
void AddNode(ScenePackageEntries& entries, const std::string& prefix, int node, bool full) {
  const std::string folder = prefix + "nodes/" + std::to_string(node) + "/";
  entries[folder + "3dNodeIndexDocument.json.gz"] = GzipBytes(
      JsonObject{{"id", std::to_string(node)}, {"level", node + 1}, {"lodSelection", JsonArray()}}.ToString());
  entries[folder + "geometries/0.bin.gz"] = GzipBytes(Binary(node, 1000));
  if (!full) return;
  entries[folder + "shared/sharedResource.json.gz"] = GzipBytes(R"({"materialDefinitions":{}})");
  entries[folder + "features/0.json.gz"] = GzipBytes(R"({"featureData":[{"id":7}]})");
  // The offsets 50 and 90 give a node's attribute and texture other bytes than its geometry: node
  // 0 uses the seeds 0, 50 and 90.
  entries[folder + "attributes/f_1/0.bin.gz"] = GzipBytes(Binary(node + 50, 64));
  // Put in as it is, because the name has no ".gz".
  entries[folder + "textures/0.jpg"] = Binary(node + 90, 300);
}

}  // namespace

// Goes through a file in a temporary folder, because `WriteGzipFile` writes to a path and the
// entries need the bytes in memory.
std::string GzipBytes(const std::string& content) {
  TempFolder folder;
  if (FAILED(folder.Create())) throw std::runtime_error("No temporary folder.");
  const FileSystemPath file = folder.Path() / "entry.gz";
  std::string bytes;
  if (FAILED(WriteGzipFile(file, content)) || FAILED(file.Read(bytes))) throw std::runtime_error("No gzip.");
  return bytes;
}

ScenePackageEntries MeshSceneEntries() {
  ScenePackageEntries entries;
  entries["metadata.json"] = R"({"folderPattern":"BASIC","I3SVersion":"1.9","nodeCount":2})";
  entries["3dSceneLayer.json.gz"] = GzipBytes(
      JsonObject{{"id", 0}, {"name", "Mesh"}, {"layerType", "IntegratedMesh"}, {"version", "{0}"}}.ToString());
  entries["nodepages/0.json.gz"] = GzipBytes(R"({"nodes":[{"index":0,"children":[1]},{"index":1}]})");
  entries["statistics/f_1/0.json.gz"] = GzipBytes(R"({"stats":{"min":1,"max":9}})");
  AddNode(entries, "", 0, true);
  AddNode(entries, "", 1, false);
  return entries;
}

ScenePackageEntries BuildingSceneEntries() {
  ScenePackageEntries entries;
  entries["metadata.json"] = R"({"folderPattern":"EXTENDED","I3SVersion":"1.9"})";
  const JsonArray sublayers{JsonObject{{"id", 1}, {"name", "Walls"}, {"layerType", "3DObject"}},
                            JsonObject{{"id", 2}, {"name", "Doors"}, {"layerType", "3DObject"}}};
  entries["3dSceneLayer.json.gz"] = GzipBytes(
      JsonObject{{"id", 0}, {"name", "Campus"}, {"layerType", "Building"}, {"sublayers", sublayers}}.ToString());
  entries["statistics/summary.json.gz"] = GzipBytes(R"({"summary":[{"modelName":"Walls"}]})");
  // Each sublayer is laid out like a layer of its own below its prefix, so the geometry of "Doors"
  // is "sublayers/2/nodes/0/geometries/0.bin.gz".
  for (const auto& [id, name] : {std::pair{1, "Walls"}, std::pair{2, "Doors"}}) {
    const std::string prefix = "sublayers/" + std::to_string(id) + "/";
    entries[prefix + "metadata.json"] = R"({"I3SVersion":"1.9","nodeCount":1})";
    entries[prefix + "3dSceneLayer.json.gz"] =
        GzipBytes(JsonObject{{"id", id}, {"name", name}, {"layerType", "3DObject"}}.ToString());
    AddNode(entries, prefix, 0, false);
  }
  return entries;
}

FileSystemPath WriteScenePackage(const FileSystemPath& path, const ScenePackageEntries& entries) {
  ZipWriter writer;
  bool ok = SUCCEEDED(path.Parent().CreateDirectories()) && SUCCEEDED(writer.Open(path));
  // After a first failure `ok` stays false, so nothing more is added, and the test below skips
  // `Commit`.
  for (const auto& [name, bytes] : entries) ok = ok && SUCCEEDED(writer.Add(name, bytes, ZipMethod::kStored));
  if (!ok || FAILED(writer.Commit())) throw std::runtime_error("The scene layer package cannot be written.");
  return path;
}

}  // namespace zandrel
