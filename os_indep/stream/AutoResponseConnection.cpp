/*
 * Logs a failed stream read with its system error and time-out before throwing the matching error
 * code, and picks the read slice used under an infinite stream time-out.
 */
#include "os_indep/stream/AutoResponseConnection.h"

#include <cstring>
#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"

void AutoResponseConnection::LogAndThrowError(int expected, int got) {
  std::ostringstream text;
  text << "AutoResponse stream read expected " << expected << " bytes, got " << got
       << " bytes.  readErrorString: " << strerror(lastErrno) << " (" << lastErrno << "). Timeout was "
       << GetTimeoutMS() << " milliseconds.";
  Logger::GetLogger()->Log(ZEL_ERROR, text.str(), userHandle);
  throw static_cast<int>(got <= 0 ? ZELE_NO_RESPONSE : ZELE_INCORRECT_NUM_RESPONSE_BYTES);
}

int AutoResponseConnection::GetInfiniteTimeoutIncrement(int transfersPerSecond, int msPerPacket) {
  // A rate of 0 or below falls back to a one-second transfer period.
  int perTransfer = transfersPerSecond > 0 ? 1000 / transfersPerSecond : 1000;
  // Example: 50 transfers per second gives 20 ms, but a 30 ms packet makes the slice 60 ms.
  int increment = perTransfer < msPerPacket ? 2 * msPerPacket : perTransfer;
  return increment < 1 ? 1 : increment;
}
