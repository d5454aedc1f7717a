#pragma once
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

namespace vantrell::term {

// Ends the run with the carrier-loss message when the caller's carrier is
// gone; returns at once in a local run.
void checkCarrier();

// Holds a remote write back until the modem raises clear-to-send. Hot keys
// keep working while it waits.
void waitClearToSend();

// Where the carrier check of a remote write comes: before its pieces (as in
// emitPending) or after them (as in writeOut).
enum class CarrierCheck { kBefore, kAfter };

// A remote write of several pieces in the step its operation has passed,
// when each wait for clear-to-send before them would return at once and the
// line holds them all without a write: the pieces are sent and the carrier
// is checked as checkCarrier would, at the place `carrier` names. False,
// with nothing sent and nothing ended, when the write must go piece by
// piece (CTS or the carrier down, the send buffer too full): the caller
// then makes each wait, send and check itself.
bool sendClearAtOnce(std::initializer_list<std::string_view> pieces, CarrierCheck carrier);

// The same for a whole line (a piece and its line end joined): the carrier
// must be up before the pieces, and the look after them is reported rather
// than acted on, so the screen's half of the step can come first.
enum class SentAtOnce { kNo, kCarrierUp, kCarrierGone };
SentAtOnce sendLineAtOnce(std::initializer_list<std::string_view> pieces);

// Room in the line's send buffer for whole lines written straight into it,
// under the look sendLineAtOnce makes before its pieces; empty when they must
// go another way. linesFilled(n) sends the n bytes put there and reports the
// look after them.
std::span<char> roomForLinesAtOnce();
SentAtOnce linesFilled(std::size_t bytes);

// Ends the run with the carrier-loss message.
[[noreturn]] void carrierLost();

// True when output goes to a caller: not a local run and the line is open.
// Before the line is open (a failure during start-up) nothing is sent.
bool remoteActive();

}  // namespace vantrell::term
