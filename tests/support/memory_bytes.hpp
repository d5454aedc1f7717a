/*
 * Serves a string through the ByteSource interface piece by piece, remembering how much has been
 * taken, and returns 0 once it is used up.
 */
#pragma once
// Bytes already in memory, as a DosLineReader's source.
#include <algorithm>
#include <cstring>
#include <string>

#include "model/dos_lines.hpp"

namespace vantrell::testing {

class MemoryBytes : public model::ByteSource {
public:
    explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(char* into, std::size_t most) override {
        // With 10 bytes, 8 taken and 4 asked for, this gives 2.
        const std::size_t n = std::min(most, bytes_.size() - taken_);
        std::memcpy(into, bytes_.data() + taken_, n);
        taken_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t taken_ = 0;
};

}  // namespace vantrell::testing
