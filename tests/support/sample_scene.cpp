/*
 * Builds a small scene package of three nodes from texts held in the code. Two tables map each
 * path in the package to its content; the writer puts them into a folder beside the package, zips
 * that folder and deletes it. The `SampleScene` given by a test can replace the text of a document
 * or leave entries out, which is how a test gets a package that differs from the standard one.
 */
#include "support/sample_scene.h"

#include <algorithm>

#include "platform/framework/files/gzip.h"
#include "platform/framework/files/zip.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The paths lack the ".gz" that the writer adds. Links are relative to the node's own folder:
// "./features/0" in the root node leads to "nodes/root/features/0.json". Node 2 has neither
// features nor geometry.
const std::map<std::string, std::string>& Documents() {
  static const std::map<std::string, std::string> documents = {
      {"3dSceneLayer.json",
       R"({"id": 0, "name": "Buildings", "layerType": "3DObject", "store": {"rootNode": "./nodes/root"}})"},
      {"nodes/root/3dNodeIndexDocument.json",
       R"({"id": "root", "level": 0, "sharedResource": {"href": "./shared"},
           "featureData": [{"href": "./features/0"}], "geometryData": [{"href": "./geometries/0"}],
           "attributeData": [{"href": "./attributes/f_0/0"}, {"href": "./attributes/f_1/0"},
                             {"href": "./attributes/f_2/0"}],
           "textureData": [{"href": "./textures/0_0"}],
           "children": [{"id": "1", "href": "../1"}, {"id": "2", "href": "../2"}]})"},
      {"nodes/root/shared/sharedResource.json", R"({"materialDefinitions": {"m0": {"name": "brick"}}})"},
      {"nodes/root/features/0.json", R"({"featureData": [{"id": 7, "position": [1, 2, 3]}]})"},
      {"nodes/1/3dNodeIndexDocument.json",
       R"({"id": "1", "level": 1, "parentNode": {"id": "root", "href": "../root"},
           "featureData": [{"href": "./features/0"}], "geometryData": [{"href": "./geometries/0"}]})"},
      {"nodes/1/features/0.json", R"({"featureData": [{"id": 8}]})"},
      {"nodes/2/3dNodeIndexDocument.json", R"({"id": "2", "level": 1, "parentNode": {"id": "root"}})"},
  };
  return documents;
}

// Gzipped already, as services keep them.
const std::map<std::string, std::string>& BinaryResources() {
  // Unlike the documents, these carry ".gz" in their names already. The contents are plain here
  // and are compressed when written.
  static const std::map<std::string, std::string> resources = {
      {"nodes/root/geometries/0.bin.gz", "root geometry"}, {"nodes/root/attributes/f_0/0.bin.gz", "heights"},
      {"nodes/root/attributes/f_1/0.bin.gz", "names"},     {"nodes/root/attributes/f_2/0.bin.gz", "years"},
      {"nodes/1/geometries/0.bin.gz", "child geometry"},
  };
  return resources;
}

}  // namespace

std::string SampleSceneDocument(const std::string& entry, const SampleScene& scene) {
  const auto replaced = scene.documents.find(entry);
  // A replacement wins over the standard text. An entry that is in neither map makes at() throw
  // std::out_of_range.
  return replaced != scene.documents.end() ? replaced->second : Documents().at(entry);
}

FileSystemPath WriteSampleScenePackage(const FileSystemPath& package, const SampleScene& scene) {
  const FileSystemPath folder = package.Parent() / (package.BaseName() + "_content");
  const auto kept = [&](const std::string& entry) {
    // Entries are compared whole, so a test must leave out a document by its name without ".gz"
    // but a binary resource by its name with it.
    return std::find(scene.left_out.begin(), scene.left_out.end(), entry) == scene.left_out.end();
  };
  // Goes through the standard documents only, so a replacement under a path that is not among them
  // is not written.
  for (const auto& [entry, _] : Documents()) {
    if (!kept(entry)) continue;
    EXPECT_OK((folder / entry).Parent().CreateDirectories());
    EXPECT_OK(WriteGzipFile((folder / entry).Text() + ".gz", SampleSceneDocument(entry, scene)));
  }
  for (const auto& [entry, content] : BinaryResources()) {
    if (!kept(entry)) continue;
    EXPECT_OK((folder / entry).Parent().CreateDirectories());
    EXPECT_OK(WriteGzipFile(folder / entry, content));
  }
  if (kept("nodes/root/textures/0_0.bin")) {
    EXPECT_OK((folder / "nodes/root/textures").CreateDirectories());
    // The texture is written without gzip. The space after \xD8 is needed: the 'a' is a
    // hexadecimal digit and would otherwise become part of the escape.
    EXPECT_OK((folder / "nodes/root/textures/0_0.bin").Write("\xFF\xD8 a texture"));
  }
  // Written whatever `left_out` says; the three nodes are root, 1 and 2.
  EXPECT_OK((folder / "metadata.json").Write(R"({"nodeCount": 3})"));
  ZipWriter writer;
  EXPECT_OK(writer.Open(package));
  // Stored without compression, since nearly all the files are gzipped already. The folder may go
  // only after the commit, when the package no longer needs its files.
  EXPECT_OK(writer.AddFolder(folder, ZipMethod::kStored));
  EXPECT_OK(writer.Commit());
  EXPECT_OK(folder.DeleteTree());
  return package;
}

}  // namespace zandrel
