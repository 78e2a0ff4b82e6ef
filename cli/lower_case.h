// ASCII lower case, for names the user may type in any case (extensions, option words).
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace tonalith::cli {

inline std::string LowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace tonalith::cli
