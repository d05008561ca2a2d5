#pragma once

#include "platform/com/hresult.h"

// The geodatabase's own failures. Each comes with a description.
namespace zandrel {

inline constexpr HRESULT GDB_E_INVALID_SQL{0x80040207};
inline constexpr HRESULT GDB_E_SCHEMA_LOCK_CONFLICT{0x8004022E};
inline constexpr HRESULT GDB_E_DATASET_NOT_FOUND{0x8004035E};
inline constexpr HRESULT GDB_E_FIELD_NOT_FOUND{0x80040653};
inline constexpr HRESULT GDB_E_INVALID_VALUE{0x80040654};  // Wrong type, length, domain or key: the row is refused.
inline constexpr HRESULT GDB_E_ROW_NOT_FOUND{0x80040952};
inline constexpr HRESULT GDB_E_REPLICA_NOT_FOUND{0x80042154};
inline constexpr HRESULT GDB_E_REPLICA_ACCESS_DENIED{0x800432A6};

}  // namespace zandrel
