/*
 * Holds the single DoorState that state() hands out by reference.
 */
#include "state/door_state.hpp"

namespace vantrell::state {

namespace {
DoorState instance;
}

DoorState& state() { return instance; }

}  // namespace vantrell::state
