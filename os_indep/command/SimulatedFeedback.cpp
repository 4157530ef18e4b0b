/*
 * Builds one plain Modbus operation per frame of a user intent and runs them in frame order, each
 * with its own transaction id from the generator. Byte-producing calls lay the operations' packets
 * end to end in the output, and size queries sum over the operations, so a caller sizes its buffer
 * with the matching count method before filling it.
 */
#include "os_indep/command/SimulatedFeedback.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/TransactionIDGenerator.h"
#include "os_indep/command/UserIntent.h"

SimulatedFeedback::SimulatedFeedback(TransactionIDGenerator& generator, const UserIntent* intent) {
  int numFrames = intent->GetNumFrames();
  for (int i = 0; i < numFrames; ++i) {
    const Frame* frame = intent->GetFrame(i);
    // Only writes carry payload bytes; reads pass null, which the operation accepts for a read.
    const unsigned char* bytes = frame->GetDirection() == ZEL_WRITE ? frame->GetBytesValuesPointer() : nullptr;
    // Each frame draws a new id, so ids are consumed in frame order; if a frame is invalid the
    // constructor throws and the vector frees the operations already built.
    operations.emplace_back(new SingleDirectionModbusOperation(generator.Next(), frame->GetDirection(),
                                                               frame->GetNumRegisters(), frame->GetAddress(),
                                                               intent->GetUnitID(), bytes));
  }
}

void SimulatedFeedback::GetCommandBytes(unsigned char* out) {
  for (auto& operation : operations) {
    operation->GetCommandBytes(out);
    // Advance by the bytes just written so the next packet follows directly; out needs
    // GetNumCommandBytes() bytes in total.
    out += operation->GetNumCommandBytes();
  }
}

void SimulatedFeedback::GetResponseBytes(unsigned char* out) {
  for (auto& operation : operations) {
    operation->GetResponseBytes(out);
    // An operation without a response yet contributes zero bytes here.
    out += operation->GetNumResponseBytes();
  }
}

int SimulatedFeedback::GetNumExpectedResponseDataBytes() const {
  int total = 0;
  for (const auto& operation : operations) {
    total += operation->GetNumExpectedResponseDataBytes();
  }
  return total;
}

void SimulatedFeedback::Execute(CuratedConnection* connection, int timeoutMs, bool retry, Buffer* userBuffer,
                                int* errorAddress) {
  // Runs in sequence, so each read's data lands in userBuffer after the previous one's; the first
  // throw stops the loop and later operations are never sent.
  for (auto& operation : operations) {
    operation->Execute(connection, timeoutMs, retry, userBuffer, errorAddress);
  }
}

int SimulatedFeedback::GetNumExpectedResponseBytes() const {
  int total = 0;
  for (const auto& operation : operations) {
    total += operation->GetNumExpectedResponseBytes();
  }
  return total;
}

int SimulatedFeedback::GetNumCommandBytes() const {
  int total = 0;
  for (const auto& operation : operations) {
    total += operation->GetNumCommandBytes();
  }
  return total;
}

int SimulatedFeedback::GetNumResponseBytes() const {
  int total = 0;
  for (const auto& operation : operations) {
    total += operation->GetNumResponseBytes();
  }
  return total;
}

bool SimulatedFeedback::HasResponse() const {
  for (const auto& operation : operations) {
    if (!operation->HasResponse()) {
      return false;
    }
  }
  // True only when every operation has a response; an intent with no frames reports none.
  return !operations.empty();
}
