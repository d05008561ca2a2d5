#pragma once

#include <map>
#include <string>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// Entries of a scene layer package by name, each as it is stored: ".gz" entries gzipped.
using ScenePackageEntries = std::map<std::string, std::string>;

// A mesh layer "Mesh" (id 0, I3S 1.9) of two nodes: node 0 with a shared resource, a feature document, a geometry, an
// attribute and a texture "0.jpg"; node 1 with a geometry; one node page and the statistics of field "f_1".
ScenePackageEntries MeshSceneEntries();
// A building layer "Campus" with the sublayers 1 "Walls" and 2 "Doors", both 3DObject layers of one node with a
// geometry, and the building's summary.
ScenePackageEntries BuildingSceneEntries();

// The package of those entries, all stored uncompressed as a scene layer package has them.
FileSystemPath WriteScenePackage(const FileSystemPath& path, const ScenePackageEntries& entries);
// The bytes of a gzip file of `content`.
std::string GzipBytes(const std::string& content);

}  // namespace zandrel
