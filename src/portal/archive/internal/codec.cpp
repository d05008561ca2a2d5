/*
 * Loads the codec library at run time and converts values between this program and the codec.
 * Outgoing text is split into surrogate pairs and copied into the codec's own memory; incoming
 * text and times are turned back into UTF-8 and timespec. Load has to succeed before text values
 * are made, because they call through the pointers it fills. FirstFailure collects a reason under
 * a lock and in the end weighs it against the code that the codec returned.
 */
#include "portal/archive/internal/codec.h"

#include <dlfcn.h>

#include <new>

#include "portal/wide_text.h"

namespace zandrel::kelmSevenZip {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kNanosecondsPerTick = 100;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

// The codec's text is UTF-16 in 32-bit elements: a character beyond the first plane takes a pair of surrogates.
constexpr wchar_t kSecondPlane = 0x10000;
constexpr wchar_t kHighSurrogates = 0xD800;
constexpr wchar_t kLowSurrogates = 0xDC00;
constexpr wchar_t kSurrogateCount = 0x400;

std::wstring ToCodecText(std::string_view text) {
  std::wstring units;
  for (const wchar_t character : ToWide(text)) {
    if (character < kSecondPlane) {
      units += character;
    } else {
      // U+1F600 lies 0xF600 above the second plane: 0xF600 / 0x400 = 0x3D gives 0xD83D, and the
      // remainder 0x200 gives 0xDE00.
      units += static_cast<wchar_t>(kHighSurrogates + (character - kSecondPlane) / kSurrogateCount);
      units += static_cast<wchar_t>(kLowSurrogates + (character - kSecondPlane) % kSurrogateCount);
    }
  }
  return units;
}

std::string FromCodecText(std::wstring_view units) {
  const auto among = [](wchar_t unit, wchar_t first) { return unit >= first && unit < first + kSurrogateCount; };
  std::wstring text;
  for (const wchar_t unit : units) {
    // A low surrogate is joined to the high one just before it. The joined character is 0x10000 or
    // more, so it cannot pass for a high surrogate again, and a unit without its partner is copied
    // as it is.
    if (among(unit, kLowSurrogates) && !text.empty() && among(text.back(), kHighSurrogates)) {
      text.back() = kSecondPlane + (text.back() - kHighSurrogates) * kSurrogateCount + (unit - kLowSurrogates);
    } else {
      text += unit;
    }
  }
  return FromWide(text);
}

template <class Function>
bool FindExport(void* module, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(dlsym(module, name));
  return function != nullptr;
}

}  // namespace

HRESULT Codec::Load(const FileSystemPath& library) {
  void* module = dlopen(library.Absolute().Native().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return Fail(E_FAIL, "The archive codec cannot be loaded; install p7zip-full. ({})", dlerror());
  if (FindExport(module, "CreateObject", create_object_) && FindExport(module, "SysAllocString", allocate_string_) &&
      FindExport(module, "VariantClear", clear_variant_)) {
    return S_OK;
  }
  dlclose(module);
  return Fail(E_FAIL, "'{}' is not the archive codec.", library.Text());
}

PROPVARIANT Codec::TextValue(std::string_view text) const {
  wchar_t* allocated = allocate_string_(ToCodecText(text).c_str());
  if (!allocated) throw std::bad_alloc();
  return {.type = PROPVARIANT::Type::kText, .text = allocated};
}

PROPVARIANT BooleanValue(bool value) {
  return {.type = PROPVARIANT::Type::kBoolean, .boolean = static_cast<int16_t>(value ? -1 : 0)};
}

PROPVARIANT UInt32Value(uint32_t value) { return {.type = PROPVARIANT::Type::kUInt32, .uint32 = value}; }

PROPVARIANT UInt64Value(uint64_t value) { return {.type = PROPVARIANT::Type::kUInt64, .uint64 = value}; }

PROPVARIANT TimeValue(const timespec& time) {
  // The start of 1970 becomes 116,444,736,000,000,000 ticks. Nanoseconds below a full tick are
  // dropped.
  const auto seconds = static_cast<uint64_t>(time.tv_sec + kSecondsFrom1601To1970);
  return {.type = PROPVARIANT::Type::kFileTime,
          .uint64 = seconds * kTicksPerSecond + time.tv_nsec / kNanosecondsPerTick};
}

std::optional<std::string> AsText(const PROPVARIANT& value) {
  if (value.type != PROPVARIANT::Type::kText) return std::nullopt;
  // A text value with a null pointer is an empty text, not a missing one.
  return FromCodecText(value.text ? value.text : L"");
}

std::optional<timespec> AsTime(const PROPVARIANT& value) {
  if (value.type != PROPVARIANT::Type::kFileTime) return std::nullopt;
  // The quotient is made signed before the subtraction, so that a time before 1970 comes out
  // negative instead of wrapping around. The remainder counts ticks: 5 of them are 500 ns.
  return timespec{.tv_sec = static_cast<time_t>(value.uint64 / kTicksPerSecond) - kSecondsFrom1601To1970,
                  .tv_nsec = static_cast<long>(value.uint64 % kTicksPerSecond * kNanosecondsPerTick)};
}

void FirstFailure::Keep(std::string reason) {
  const std::lock_guard lock(mutex_);
  // Later failures are often consequences of the first, so they do not replace it.
  if (reason_.empty()) reason_ = std::move(reason);
}

HRESULT FirstFailure::Outcome(HRESULT codec_result, std::string_view action, const FileSystemPath& archive) const {
  const std::lock_guard lock(mutex_);
  // A kept reason turns even S_OK into a failure, and any code but S_OK fails without one.
  if (codec_result == S_OK && reason_.empty()) return S_OK;
  return Fail(E_FAIL, "Cannot {} '{}'. {}", action, archive.Text(),
              reason_.empty() ? fmt::format("The codec answered {}.", ToString(codec_result)) : reason_);
}

}  // namespace zandrel::kelmSevenZip
