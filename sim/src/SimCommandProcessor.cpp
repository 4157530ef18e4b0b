/*
 * Turns one Modbus TCP request into its answer bytes. Process checks the header and size, then
 * dispatches by function code to the multi-frame Feedback command, Read Holding Registers or Write
 * Multiple Registers. Each handler validates the request's shape, asks the context for an injected
 * fault, and only then reads or writes the context's registers. Every refusal goes through Fail,
 * which records the error through the context and builds a Modbus exception. An empty result means
 * the request gets no answer at all.
 */
#include "zelsim/SimCommandProcessor.h"

#include "zelsim/SimBytes.h"

namespace zelsim {

namespace {
constexpr int kMaxPlainReadRegisters = 125;
constexpr int kMaxPlainWriteRegisters = 123;

// Copies the request header, zero-fills up to size, and sets the length field to the bytes that
// follow it. For example, a 9-byte exception answer gets length 3.
std::vector<uint8_t> WithHeader(const uint8_t* command, std::size_t size) {
  std::vector<uint8_t> answer(command, command + SimCommandProcessor::kHeaderBytes);
  answer.resize(size, 0);
  SimBytes::Put16(answer.data() + 4, static_cast<uint16_t>(size - 6));
  return answer;
}
}  // namespace

std::vector<uint8_t> SimCommandProcessor::ExceptionAnswer(const uint8_t* header, uint8_t codeByte) {
  std::vector<uint8_t> answer = WithHeader(header, kHeaderBytes + 1);
  // Setting the high bit of the function code marks an exception, so function 3 answers as 0x83.
  answer[7] = static_cast<uint8_t>(header[7] | 0x80);
  answer[8] = codeByte;
  return answer;
}

std::vector<uint8_t> SimCommandProcessor::Fail(const uint8_t* packet, const SimStatus& status, Context& context) {
  const int block = context.recordError(status, SimBytes::Get16(packet));
  // The code byte packs the error block into the high nibble and the Modbus code into the low
  // nibble. For example, block 2 with code 2 gives 0x22.
  return ExceptionAnswer(packet, static_cast<uint8_t>(((block & 0x0F) << 4) | (status.modbusCode & 0x0F)));
}

std::vector<uint8_t> SimCommandProcessor::Process(const uint8_t* packet, std::size_t size, Context& context) {
  // Too short to carry a function code, or not Modbus: nothing a device can answer.
  if (size < kHeaderBytes || SimBytes::Get16(packet + 2) != 0)
    return {};
  // The length field must count exactly the bytes after it.
  if (SimBytes::Get16(packet + 4) != size - 6) {
    return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, 0), context);
  }
  if (size > static_cast<std::size_t>(context.maxPacketBytes)) {
    return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrCommandTooLarge, 0), context);
  }
  switch (packet[7]) {
    case kFeedback:
      return Feedback(packet, size, context);
    case kReadHolding:
      return ReadHolding(packet, size, context);
    case kWriteMultiple:
      return WriteMultiple(packet, size, context);
    default:
      return Fail(packet, SimStatus::Fail(kMbIllegalFunction, kDevErrMalformedCommand, 0), context);
  }
}

std::vector<uint8_t> SimCommandProcessor::Feedback(const uint8_t* packet, std::size_t size, Context& context) {
  struct Frame {
    bool write;
    uint16_t address;
    int count;
    std::size_t dataOffset;
  };
  std::vector<Frame> frames;
  std::size_t answerSize = kHeaderBytes;
  // Check the whole command's shape before touching any register.
  for (std::size_t pos = kHeaderBytes; pos < size;) {
    // Each frame is a type byte (0 read, 1 write), a 16-bit address and an 8-bit register count. A
    // write frame carries its data right after those four bytes.
    if (size - pos < 4)
      return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, 0), context);
    Frame f{packet[pos] == 1, SimBytes::Get16(packet + pos + 1), packet[pos + 3], pos + 4};
    if (packet[pos] > 1 || f.count == 0) {
      return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, f.address), context);
    }
    pos += 4;
    if (f.write) {
      if (size - pos < 2 * static_cast<std::size_t>(f.count)) {
        return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, f.address), context);
      }
      pos += 2 * static_cast<std::size_t>(f.count);
    } else {
      // Only reads add to the answer. For example, a 2-register read plus a 1-register write gives
      // the header plus 4 bytes.
      answerSize += 2 * static_cast<std::size_t>(f.count);
    }
    frames.push_back(f);
  }
  if (frames.empty())
    return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, 0), context);
  // The answer size is known before any frame runs, so an oversized reply is refused before any
  // register is touched.
  if (answerSize > static_cast<std::size_t>(context.maxPacketBytes)) {
    return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrResponseTooLarge, frames.front().address),
                context);
  }
  // Frames run in order; a failing frame stops the command, earlier writes stay done.
  std::vector<uint8_t> answer = WithHeader(packet, answerSize);
  // Read results are packed back to back after the header, in frame order.
  std::size_t out = kHeaderBytes;
  for (const Frame& f : frames) {
    SimStatus s = context.injectedFault(f.address, f.count);
    if (s.Ok()) {
      s = f.write ? context.registers.Write(f.address, f.count, packet + f.dataOffset)
                  : context.registers.Read(f.address, f.count, answer.data() + out);
    }
    if (!s.Ok())
      return Fail(packet, s, context);
    if (!f.write)
      out += 2 * static_cast<std::size_t>(f.count);
  }
  return answer;
}

std::vector<uint8_t> SimCommandProcessor::ReadHolding(const uint8_t* packet, std::size_t size, Context& context) {
  // A plain read is exactly the header plus a 16-bit address and a 16-bit count.
  if (size != 12)
    return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, 0), context);
  const uint16_t address = SimBytes::Get16(packet + 8);
  const int count = SimBytes::Get16(packet + 10);
  if (count < 1 || count > kMaxPlainReadRegisters) {
    return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, address), context);
  }
  // The answer is the header, a byte-count byte and the data. For example, 125 registers give 259
  // bytes with a byte count of 250, which still fits in one byte.
  const std::size_t answerSize = 9 + 2 * static_cast<std::size_t>(count);
  if (answerSize > static_cast<std::size_t>(context.maxPacketBytes)) {
    return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrResponseTooLarge, address), context);
  }
  std::vector<uint8_t> answer = WithHeader(packet, answerSize);
  answer[8] = static_cast<uint8_t>(2 * count);
  SimStatus s = context.injectedFault(address, count);
  if (s.Ok())
    s = context.registers.Read(address, count, answer.data() + 9);
  if (!s.Ok())
    return Fail(packet, s, context);
  return answer;
}

std::vector<uint8_t> SimCommandProcessor::WriteMultiple(const uint8_t* packet, std::size_t size,
                                                        Context& context) {
  if (size < 13)
    return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, 0), context);
  const uint16_t address = SimBytes::Get16(packet + 8);
  const int count = SimBytes::Get16(packet + 10);
  // Both the byte-count byte and the total size must agree with the register count. For example,
  // count 2 needs byte count 4 and a 17-byte request.
  if (count < 1 || count > kMaxPlainWriteRegisters || packet[12] != 2 * count ||
      size != 13 + 2 * static_cast<std::size_t>(count)) {
    return Fail(packet, SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, address), context);
  }
  SimStatus s = context.injectedFault(address, count);
  if (s.Ok())
    s = context.registers.Write(address, count, packet + 13);
  if (!s.Ok())
    return Fail(packet, s, context);
  // The 12-byte answer echoes the address and count that were written.
  std::vector<uint8_t> answer = WithHeader(packet, 12);
  SimBytes::Put16(answer.data() + 8, address);
  SimBytes::Put16(answer.data() + 10, static_cast<uint16_t>(count));
  return answer;
}

}  // namespace zelsim
