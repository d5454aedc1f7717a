/*
 * Keeps one DoorState; resetState assigns over it, so held references stay valid.
 */
#include "start/door_state.hpp"

namespace vantrell {

namespace {
DoorState instance;
}

DoorState& state() { return instance; }

void resetState() { instance = DoorState{}; }

}  // namespace vantrell
