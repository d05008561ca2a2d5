#pragma once

#include <cstdint>
#include <string>

namespace zandrel {

// The outcome of an operation. A code with the top bit set is a failure.
struct [[nodiscard]] HRESULT {
  uint32_t code;

  friend constexpr bool operator==(HRESULT, HRESULT) = default;
};

inline constexpr HRESULT S_OK{0};
inline constexpr HRESULT S_FALSE{1};  // Success, but "no", "not found" or "no more".
inline constexpr HRESULT E_NOTIMPL{0x80004001};
inline constexpr HRESULT E_NOINTERFACE{0x80004002};
inline constexpr HRESULT E_POINTER{0x80004003};
inline constexpr HRESULT E_ABORT{0x80004004};  // The user or the host cancelled.
inline constexpr HRESULT E_FAIL{0x80004005};
inline constexpr HRESULT E_UNEXPECTED{0x8000FFFF};
inline constexpr HRESULT E_FILENOTFOUND{0x80070002};
inline constexpr HRESULT E_ACCESSDENIED{0x80070005};
inline constexpr HRESULT E_OUTOFMEMORY{0x8007000E};
inline constexpr HRESULT E_SHARINGVIOLATION{0x80070020};
inline constexpr HRESULT E_INVALIDARG{0x80070057};
inline constexpr HRESULT E_DISKFULL{0x80070070};
inline constexpr HRESULT E_ALREADYEXISTS{0x800700B7};
inline constexpr HRESULT CLASS_E_NOAGGREGATION{0x80040110};
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE{0x80040111};
inline constexpr HRESULT REGDB_E_CLASSNOTREG{0x80040154};
inline constexpr HRESULT SELFREG_E_CLASS{0x80040201};

constexpr bool FAILED(HRESULT hr) { return (hr.code & 0x80000000U) != 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return !FAILED(hr); }

// Says that a failure is ignored on purpose.
constexpr void IgnoreFailure(HRESULT) {}

// "0x80004005".
std::string ToString(HRESULT hr);

}  // namespace zandrel

#define RETURN_IF_FAILED(...)                                                                      \
  do {                                                                                             \
    if (const ::zandrel::HRESULT returned_if_failed = (__VA_ARGS__); FAILED(returned_if_failed)) { \
      return returned_if_failed;                                                                   \
    }                                                                                              \
  } while (false)
