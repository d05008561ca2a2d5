#pragma once

#include <string>
#include <string_view>

// For the few things that need one element for each character. Whatever is no character becomes U+FFFD.
namespace zandrel {

std::wstring ToWide(std::string_view text);
std::string FromWide(std::wstring_view text);

// Upper case in every alphabet.
std::wstring ToUpperWide(std::wstring text);

}  // namespace zandrel
