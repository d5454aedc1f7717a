// Times the screen model alone: nanoseconds per 80-column line written with
// a line end (the caller run's pattern, every line a scroll once the window
// is full), per scroll, per short coloured text, and per line of ANSI art
// (80 characters drawn in colour changes of ESC [ sequences). Run after a build:
//
//   build/screen_bench [LINES]      LINES written per figure (default 2000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/pc_screen.hpp"

namespace {

using vantrell::model::PcScreen;
using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping the work whose result nobody reads.
volatile unsigned sink = 0;

template <typename Work>
double nanosecondsEach(long count, Work work) {
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) work(i);
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return elapsed / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 2000000;
    if (lines <= 0) {
        std::fprintf(stderr, "usage: screen_bench [LINES]   (LINES: a positive whole number)\n");
        return 2;
    }
    PcScreen screen;
    std::string line(PcScreen::kColumns, 'x');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('!' + i % 90);

    const double fullLine = nanosecondsEach(lines, [&](long) { screen.write(line, true); });
    const double scroll = nanosecondsEach(lines, [&](long) { screen.write("", true); });
    const double shortText = nanosecondsEach(lines, [&](long i) {
        screen.setColours(static_cast<int>(i % 16), 1);
        screen.write("Press ENTER", false);
        screen.write("\r", false);
    });
    std::string art;
    for (int i = 0; i < PcScreen::kColumns / 8; ++i) {
        art += "\x1b[" + std::to_string(i % 2) + ";3" + std::to_string(i % 8) + ";4" + std::to_string(7 - i % 8) +
               "m\xdb\xdb\xb2\xb2\xb1\xb1\xb0 ";
    }
    art += "\x1b[0m";
    const double ansiLine = nanosecondsEach(lines, [&](long) { screen.write(art, true); });
    sink = sink + static_cast<unsigned char>(screen.rowText(PcScreen::kRows - 1)[0]) +
           static_cast<unsigned>(screen.generation());

    std::printf("screen model, %ld lines each\n", lines);
    std::printf("  80-column line with a line end  %7.1f ns\n", fullLine);
    std::printf("  scroll (an empty line end)      %7.1f ns\n", scroll);
    std::printf("  colour, short text, CR          %7.1f ns\n", shortText);
    std::printf("  80-column line of ANSI art      %7.1f ns\n", ansiLine);
    return 0;
}
