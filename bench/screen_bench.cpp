// Times the screen model alone: nanoseconds per 80-column line written with
// a line end (the caller run's pattern, every line a scroll once the window
// is full), per scroll, and per short coloured text. Run after a build:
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
    sink = sink + static_cast<unsigned char>(screen.rowText(PcScreen::kRows - 1)[0]) +
           static_cast<unsigned>(screen.generation());

    std::printf("screen model, %ld lines each\n", lines);
    std::printf("  80-column line with a line end  %7.1f ns\n", fullLine);
    std::printf("  scroll (an empty line end)      %7.1f ns\n", scroll);
    std::printf("  colour, short text, CR          %7.1f ns\n", shortText);
    return 0;
}
