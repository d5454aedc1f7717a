/*
 * Parses the text that opens a serial line, such as "COM2:,N,8,1,CS1000", into a SerialSettings.
 * parseOpenText checks the device prefix and passes the rest to parseLineFields, which splits it
 * at commas, reads up to four positional fields and takes what follows as named options. Text that
 * breaks a rule ends in reject(), which throws kBadFileName, so a caller gets finished settings or
 * an exception.
 */
#include "model/open_text.hpp"

#include <array>
#include <optional>
#include <vector>

#include "model/errors.hpp"
#include "model/trim.hpp"

namespace vantrell::model {

namespace {

constexpr int kMaxOptionNumber = 65535;
constexpr int kSlowSpeedLimit = 110;  // at and below this, two stop bits

// Being noreturn, it lets the value-returning parsers below end in a call to it.
[[noreturn]] void reject() { throw RunTimeError{kBadFileName}; }

// Yields at least one field: an empty text gives one empty field, and a trailing comma adds an
// empty last one.
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t comma = text.find(',');
        fields.push_back(trimBlanks(text.substr(0, comma)));
        if (comma == std::string_view::npos) return fields;
        text.remove_prefix(comma + 1);
    }
}

// A run of decimal digits no larger than `limit`; nullopt otherwise.
std::optional<int> boundedNumber(std::string_view text, int limit) {
    if (text.empty()) return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Testing after each digit keeps a long run of digits from overflowing: with a limit of
        // 65535, value never passes 655359.
        if (value > limit) return std::nullopt;
    }
    return static_cast<int>(value);
}

// Two capitals mark an option, so the single letter "N" still reads as parity while "CS" does not.
bool startsWithOptionName(std::string_view field) {
    return field.size() >= 2 && field[0] >= 'A' && field[0] <= 'Z' && field[1] >= 'A' && field[1] <= 'Z';
}

int parseSpeed(std::string_view field) {
    // The last entry of kLineSpeeds is the upper bound, so the largest speed must stay last in
    // that table.
    std::optional<int> speed = boundedNumber(field, kLineSpeeds.back());
    if (!speed) reject();
    for (int allowed : kLineSpeeds) {
        if (*speed == allowed) return allowed;
    }
    reject();
}

char parseParity(std::string_view field) {
    if (field.size() == 1 && std::string_view("NOEMS").find(field[0]) != std::string_view::npos) {
        return field[0];
    }
    reject();
}

int parseDataBits(std::string_view field) {
    if (field.size() == 1 && field[0] >= '5' && field[0] <= '8') return field[0] - '0';
    reject();
}

// Doubling keeps one and a half a whole number: "1.5" becomes 3.
int parseStopBitsTimesTwo(std::string_view field) {
    if (field == "1") return 2;
    if (field == "1.5") return 3;
    if (field == "2") return 4;
    reject();
}

// Splits "CS1000" into its name and number; the number part may be empty.
void parseOption(std::string_view field, SerialSettings& settings) {
    std::size_t nameLength = 0;
    while (nameLength < field.size() && field[nameLength] >= 'A' && field[nameLength] <= 'Z') {
        ++nameLength;
    }
    std::string_view name = field.substr(0, nameLength);
    std::string_view numberText = field.substr(nameLength);
    std::optional<int> number = boundedNumber(numberText, kMaxOptionNumber);
    bool hasNumber = number.has_value();
    // boundedNumber gives nullopt for empty and for bad text alike; this lets "CS" through but
    // rejects "CS70000".
    if (!numberText.empty() && !hasNumber) reject();

    if (name == "CS") {
        settings.ctsTimeoutMs = number.value_or(0);
    } else if (name == "DS") {
        settings.dsrTimeoutMs = number.value_or(0);
    } else if (name == "CD") {
        settings.cdTimeoutMs = number.value_or(0);
    } else if (name == "OP") {
        // The open timeout: the line opens at once here.
    } else if (name == "RB" || name == "TB") {
        // Buffer sizes: the buffers are sized by the port itself.
        if (!hasNumber) reject();
    } else if (name == "RS" || name == "BIN" || name == "ASC" || name == "LF") {
        if (hasNumber) reject();
    } else {
        reject();
    }
}

}  // namespace

SerialSettings parseOpenText(std::string_view text) {
    constexpr std::string_view kDevice = "COM";
    // The length test comes first so that text[3] and text[4] exist.
    if (text.size() < 5 || text.substr(0, 3) != kDevice || text[3] < '1' || text[3] > '4' || text[4] != ':') {
        reject();
    }
    SerialSettings settings = parseLineFields(text.substr(5));
    // Set after parsing, because parseLineFields starts from a fresh SerialSettings.
    settings.port = text[3] - '0';
    return settings;
}

SerialSettings parseLineFields(std::string_view text) {
    SerialSettings settings;
    std::vector<std::string_view> fields = splitFields(text);

    // The four leading fields in their fixed order, until an option starts.
    std::optional<int> stopBits;
    std::size_t index = 0;
    for (; index < fields.size() && index < 4; ++index) {
        std::string_view field = fields[index];
        // The index stays on this field, so the option loop below begins with it.
        if (startsWithOptionName(field)) break;
        // An omitted field keeps its default but still uses up its position.
        if (field.empty()) continue;
        switch (index) {
            case 0: settings.speed = parseSpeed(field); break;
            case 1: settings.parity = parseParity(field); break;
            case 2: settings.dataBits = parseDataBits(field); break;
            case 3: stopBits = parseStopBitsTimesTwo(field); break;
        }
    }
    for (; index < fields.size(); ++index) {
        // An empty field is rejected here too, so a comma after the fourth field needs an option
        // behind it.
        if (!startsWithOptionName(fields[index])) reject();
        parseOption(fields[index], settings);
    }

    // Eight data bits leave no room for a parity bit in the classic UART setup.
    if (settings.dataBits == 8 && settings.parity != 'N') reject();
    // Worked out last because the default depends on the speed: 110 gives 4, 300 gives 2.
    settings.stopBitsTimesTwo = stopBits.value_or(settings.speed <= kSlowSpeedLimit ? 4 : 2);
    return settings;
}

}  // namespace vantrell::model
