#pragma once

#include <map>
#include <string>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A scene layer package of one layer "Buildings" (id 0): the root node "root", with a shared resource, a feature
// document, a geometry, three attribute fields and a texture, and its children "1" (a feature and a geometry) and "2"
// (nothing). `documents` replaces JSON documents by their entry name ("nodes/root/3dNodeIndexDocument.json"), and
// `left_out` names entries that are not written. Gives the package's path.
struct SampleScene {
  std::map<std::string, std::string> documents;
  std::vector<std::string> left_out;
};

FileSystemPath WriteSampleScenePackage(const FileSystemPath& package, const SampleScene& scene = {});

// The JSON document of the sample at that entry, as `WriteSampleScenePackage` writes it.
std::string SampleSceneDocument(const std::string& entry, const SampleScene& scene = {});

}  // namespace zandrel
