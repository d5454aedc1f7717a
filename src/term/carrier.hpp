#pragma once

namespace vantrell::term {

// Ends the run with the carrier-loss message when the caller's carrier is
// gone; returns at once in a local run.
void checkCarrier();

// Holds a remote write back until the modem raises clear-to-send. Hot keys
// keep working while it waits.
void waitClearToSend();

// Ends the run with the carrier-loss message.
[[noreturn]] void carrierLost();

// True when output goes to a caller: not a local run and the line is open.
// Before the line is open (a failure during start-up) nothing is sent.
bool remoteActive();

}  // namespace vantrell::term
