#pragma once

namespace vantrell::model {

// The sixteen PC text colours, by the numbers BASIC's COLOR takes: 0-7 the
// dark ones, 8-15 their bright forms. Unscoped so that a name goes wherever a
// colour number is taken (PcColour::Yellow is 14).
enum PcColour : int {
    Black = 0,
    Blue = 1,
    Green = 2,
    Cyan = 3,
    Red = 4,
    Magenta = 5,
    Brown = 6,
    Grey = 7,
    DarkGrey = 8,
    LightBlue = 9,
    LightGreen = 10,
    LightCyan = 11,
    LightRed = 12,
    LightMagenta = 13,
    Yellow = 14,
    White = 15,
};

}  // namespace vantrell::model
