#pragma once

#include <vector>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/files/folder_claim.h"
#include "portal/archive/archive_writer.h"

// The folder in which a service definition is laid out beside its output, and the packing of that folder into the
// output: a 7z archive, compressed with LZMA, of every file below the folder by its relative path.
namespace zandrel::staging {

// A new folder beside `output`, named by a number from the process ID up: "/out/4243". Refuses an output that is a
// folder or a relative path, and one whose folder does not exist (error 732); makes nothing then. The run claims the
// folder with the mark "staging.lock" in it (which is not packed) until it releases `claim`; first the staging
// folders beside `output` whose runs are gone, such as those of a run that was killed, are deleted.
HRESULT CreateStagingFolder(const FileSystemPath& output, IGPMessages& messages, FileSystemPath& folder,
                            FolderClaim& claim);

// The files to pack, in the order of their paths. Lock files and files ending in "timestamps" are left out. Unless
// `staging_version` is the current one, the namespaces of ".xml" and ".sddraft" files are rewritten to it first.
HRESULT CollectFilesToPack(const FileSystemPath& root, int staging_version, std::vector<FileSystemPath>& files);

// Replaces `output` with the archive of the folder, which is written in the folder and then renamed. `format` is a
// kind of 7z archive.
HRESULT CompressExplodedServicePackage(const FileSystemPath& root, int staging_version, const FileSystemPath& output,
                                       kelmSevenZip::ArchiveFormat format = kelmSevenZip::ArchiveFormat::k7z);

// Deletes the folder unless the setting KeepStagedFolder is on.
void RemoveStagingFolder(const FileSystemPath& folder);

}  // namespace zandrel::staging
