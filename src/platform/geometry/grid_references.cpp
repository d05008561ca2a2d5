/*
 * Recognises military grid references by their form and turns them into latitude and longitude
 * with GeographicLib. The form check does not look at whether the zone or square exists; the
 * conversion runs it first and leaves that question to the library, whose exceptions become
 * E_INVALIDARG. Both steps work on text without blanks and in upper case.
 */
#include "platform/geometry/grid_references.h"

#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include <cctype>
#include <exception>
#include <string>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr size_t kMostDigits = 10;

std::string WithoutBlanks(std::string_view text) {
  std::string compact;
  for (const char c : text) {
    // The cast matters because toupper is undefined for negative char values.
    if (c != ' ' && c != '\t') compact += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return compact;
}

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool LooksLikeGridReference(std::string_view text) {
  const std::string compact = WithoutBlanks(text);
  size_t at = 0;
  while (at < compact.size() && at < 2 && IsDigit(compact[at])) ++at;
  if (at == 0) {
    // Near the poles: one of the letters of the polar zones.
    if (compact.empty() || (compact[0] != 'A' && compact[0] != 'B' && compact[0] != 'Y' && compact[0] != 'Z')) {
      return false;
    }
  } else if (at >= compact.size() || !IsLetter(compact[at]) || compact[at] == 'I' || compact[at] == 'O' ||
             compact[at] < 'C' || compact[at] > 'X') {
    return false;
  }
  ++at;
  if (at + 2 > compact.size() || !IsLetter(compact[at]) || !IsLetter(compact[at + 1])) return false;
  at += 2;
  // For 18TWL8073507482, 15 characters long, at is 5 here, so 10 digits remain, 5 for each axis.
  const size_t digits = compact.size() - at;
  if (digits % 2 != 0 || digits > kMostDigits) return false;
  for (; at < compact.size(); ++at) {
    if (!IsDigit(compact[at])) return false;
  }
  return true;
}

HRESULT GridReferenceToLatLon(std::string_view text, double& latitude, double& longitude) {
  if (!LooksLikeGridReference(text)) return Fail(E_INVALIDARG, "'{}' is not a grid reference.", text);
  try {
    int zone = 0;
    bool northern = false;
    double x = 0;
    double y = 0;
    int precision = 0;
    // centerp asks for the middle of the square, not its south-west corner: 18TWL87 names a 10 km
    // square, so the point lies 5 km in from its edges.
    GeographicLib::MGRS::Reverse(WithoutBlanks(text), zone, northern, x, y, precision, /*centerp=*/true);
    GeographicLib::UTMUPS::Reverse(zone, northern, x, y, latitude, longitude);
    return S_OK;
  } catch (const std::exception& error) {
    return Fail(E_INVALIDARG, "'{}' is not a grid reference: {}", text, error.what());
  }
}

}  // namespace zandrel
