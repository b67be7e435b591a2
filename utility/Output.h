// Everything quorra reports goes to standard output through here.
#pragma once

#include <cstdio>
#include <string_view>

namespace quorra {

inline void Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

} // namespace quorra
