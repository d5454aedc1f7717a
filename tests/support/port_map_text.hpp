#pragma once
// A whole vantrell.ports text through the parser, for tests and the fuzzer.
#include <string_view>

#include "model/port_map.hpp"

namespace vantrell::testing {

// The map a text gives over the defaults, its lines split at line feeds.
// Throws PortMapError as the parser does.
inline model::PortMap parsePortMap(std::string_view text) {
    model::PortMapParser parser;
    if (!text.empty()) {
        for (;;) {
            const std::size_t lineFeed = text.find('\n');
            parser.apply(text.substr(0, lineFeed));
            if (lineFeed == std::string_view::npos) break;
            text.remove_prefix(lineFeed + 1);
        }
    }
    return parser.map();
}

}  // namespace vantrell::testing
