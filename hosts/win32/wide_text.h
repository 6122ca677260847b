// The Win32 host's text as the system's wide-character functions take it.
#pragma once

#include <string>
#include <string_view>

namespace kivu::hosts {

// wchar_t is 16 bits here; the copy keeps the two types apart without aliasing tricks.
inline std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace kivu::hosts
