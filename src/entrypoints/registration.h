#pragma once

#include <span>

#include "entrypoints/class_table.h"
#include "platform/framework/files/file_system_path.h"

// The registry keys by which a host finds the library's classes. Both operations stop with SELFREG_E_CLASS at the first
// class that fails; what they did for the classes before it stands.
namespace zandrel {

// Replaces any earlier registration of the same class IDs. `module` is the library's own file.
HRESULT RegisterClasses(std::span<const ClassTableEntry> classes, const FileSystemPath& module);
// A class that is not registered is no failure; one that lacks a key of its ProgIDs is.
HRESULT UnregisterClasses(std::span<const ClassTableEntry> classes);

}  // namespace zandrel
