#pragma once
#include <string>

namespace vantrell::model {

// The letters a to z upper-cased, every other byte (code page 437 included)
// left as it is: how the door compares mode words and the locked speed.
inline std::string upperCasedAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace vantrell::model
