#pragma once

#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/copy/extraction.h"

// The file that lists the datasets of a replica description with the names of their copies (docs/formats.md, "A
// service's managed tables"). Only names and types are kept.
namespace zandrel {

HRESULT WriteReplicaDescriptionFile(const FileSystemPath& file, const ReplicaDescription& description);
// S_FALSE, with no datasets, when the file is XML of another kind.
HRESULT ReadReplicaDescriptionFile(const FileSystemPath& file, ReplicaDescription& description);

}  // namespace zandrel
