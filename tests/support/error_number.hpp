#pragma once
// The error number an operation fails with, 0 when it does not fail.
// Header only, so the model's tests use it without linking anything more.
#include "model/errors.hpp"

namespace vantrell::testing {

template <typename Operation>
int errorNumberOf(Operation&& operation) {
    try {
        operation();
    } catch (const model::RunTimeError& error) {
        return error.number;
    }
    return 0;
}

}  // namespace vantrell::testing
