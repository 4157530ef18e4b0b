/*
 * Base of every medium. It keeps the connection's identity in atomics, puts the packet dump around
 * the medium's byte moves, and guards the low-level handle and the pre-write queue with
 * memberLock. It also derives the padding rule, the host-order address and the printable
 * identifier that the rest of the library reads.
 */
#include "os_indep/transport/Connection.h"

#include <arpa/inet.h>

#include <sstream>
#include <thread>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/log/Logger.h"

Connection::Connection(ZEL_ConnectionType connectionType, ZEL_Protocol protocol, int port, int state,
                       int identifier, const LowLevelHandle& lowLevelHandle, int userHandle)
    : connectionType(connectionType),
      protocol(protocol),
      port(port),
      state(state),
      identifier(identifier),
      userHandle(userHandle),
      lowLevelHandle(lowLevelHandle) {
  std::ostringstream text;
  text << "Device constructor - connType: " << connectionType << ", identifier: ";
  // GetUserFriendlyIdentifier throws an int code when a network address cannot be formatted. The
  // raw identifier is logged instead, so the constructor never fails because of its trace line.
  try {
    text << GetUserFriendlyIdentifier();
  } catch (int) {
    text << identifier;
  }
  text << ", lowlevel connection on handle: ";
  if (lowLevelHandle.IsEmpty()) {
    text << "(none)";
  } else {
    text << lowLevelHandle;
  }
  Logger::GetLogger()->Log(ZEL_TRACE, text.str(), userHandle);
}

Connection::~Connection() = default;

bool Connection::IsDisconnected() const {
  // One load, so both comparisons test the same state even while another thread stores a new one.
  int current = state.load();
  return current == ZEL_STATE_DISCONNECTED || current == ZEL_STATE_COMMUNICATION_FAILED;
}

void Connection::WriteBytes(const uint8_t* bytes, int count, int timeoutMs) {
  // Logged before it leaves: a command whose send fails is the one worth
  // seeing next to the error it caused.
  if (!Logger::RefusesPacketDumps()) {
    Logger::GetLogger()->LogPacket(GetUserHandle(), ZEL_WRITE, bytes, count, nullptr);
  }
  WriteBytesToDevice(bytes, count, timeoutMs);
}

void Connection::ReadBytes(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
  // Any non-zero code, such as the 1264 of a reply shorter than count, becomes an exception. A
  // return from here therefore always means count bytes arrived.
  int code = ReadReply(bytes, count, numRead, timeoutMs);
  if (code != 0) {
    throw code;
  }
}

int Connection::ReadReply(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
  // Starts at 0, so a medium that throws before it reports anything gives the caller 0 bytes read.
  int received = 0;
  int code = 0;
  try {
    code = ReadBytesFromDevice(bytes, count, &received, timeoutMs);
  } catch (int) {
    // A failed read may still have moved bytes worth seeing in the log.
    if (received > 0 && received <= count) {
      Logger::GetLogger()->LogPacket(GetUserHandle(), ZEL_READ, bytes, received, nullptr);
    }
    if (numRead != nullptr) {
      *numRead = received;
    }
    throw;
  }
  // A reply that came with a non-zero code is dumped even when packet dumps are refused, so it
  // appears next to the error it caused.
  if (received > 0 && received <= count && (code != 0 || !Logger::RefusesPacketDumps())) {
    Logger::GetLogger()->LogPacket(GetUserHandle(), ZEL_READ, bytes, received, nullptr);
  }
  if (numRead != nullptr) {
    *numRead = received;
  }
  return code;
}

LowLevelHandle Connection::GetLowlevelHandle() const {
  // Returned by value, so the copy is taken while the lock is held.
  std::lock_guard<std::mutex> lock(memberLock);
  return lowLevelHandle;
}

void Connection::SetLowlevelHandle(const LowLevelHandle& handle) {
  std::lock_guard<std::mutex> lock(memberLock);
  lowLevelHandle = handle;
}

void Connection::SetPreWriteDelays(const PreWriteDelays& delays) {
  std::lock_guard<std::mutex> lock(memberLock);
  preWriteDelays = delays;
}

size_t Connection::GetNumPreWriteDelays() const {
  std::lock_guard<std::mutex> lock(memberLock);
  return preWriteDelays.size();
}

// The front entry is taken under the lock, but the sleep happens outside it, so other threads can
// replace the queue meanwhile. A time point already past returns at once.
void Connection::WaitForPreWriteDelay() {
  Clock::time_point until;
  {
    std::lock_guard<std::mutex> lock(memberLock);
    if (preWriteDelays.empty()) {
      return;
    }
    until = preWriteDelays.front();
    preWriteDelays.pop_front();
  }
  // sleep_until resumes after interrupted sleeps on its own.
  std::this_thread::sleep_until(until);
}

APIConnectionType Connection::GetAPIConnectionType() const {
  return DeviceUtilities::GetAPIConnectionType(GetConnectionType(), protocol);
}

bool Connection::NeedsPaddedZeros() const {
  // Explicit padded and unpadded types decide directly. Otherwise only a legacy-family device over
  // USB pads, and the same device over a network does not.
  ZEL_DeviceType type = attributes.GetDeviceType();
  if (type == ZEL_ZERO_PADDED_DEV_TYPE) {
    return true;
  }
  // A connection whose device type is not set yet talks unpadded.
  if (type == ZEL_UNPADDED_DEV_TYPE || type == ZEL_DEMO_DEV_TYPE || type == ZEL_NULL_DEV_TYPE) {
    return false;
  }
  return DeviceUtilities::GetDeviceFamilyForType(type) == ZEL_FAMILY_LEGACY &&
         GetConnectionType() == ZEL_CONNECTION_TYPE_USB;
}

uint32_t Connection::GetNativeEndianIPAddress() const {
  if (!DeviceUtilities::ConnectionTypeIsNetwork(GetConnectionType())) {
    return 0;
  }
  // The identifier holds the address in network byte order.
  return ntohl(static_cast<uint32_t>(GetIdentifier()));
}

std::string Connection::GetUserFriendlyIdentifier() const {
  if (!DeviceUtilities::ConnectionTypeIsNetwork(GetConnectionType())) {
    return std::to_string(GetIdentifier());
  }
  char text[16] = {0};
  int error = ZEL_NumberToIP(GetNativeEndianIPAddress(), text);
  if (error != ZELE_NOERROR) {
    // Thrown as a bare int, which the constructor's catch (int) handles.
    throw error;
  }
  return text;
}

bool Connection::operator==(const Connection& other) const {
  // The user handle, state and low-level handle are left out, so a connection revived with a new
  // handle still equals its old self.
  return GetIdentifier() == other.GetIdentifier() &&
         attributes.GetSerialNumber() == other.attributes.GetSerialNumber() &&
         attributes.GetDeviceType() == other.attributes.GetDeviceType() &&
         GetConnectionType() == other.GetConnectionType() && protocol == other.protocol &&
         GetPort() == other.GetPort();
}
