/*
 * Splits one intent into several feedback operations, each sized within maxBytes, and then acts as
 * one operation over all of them. Each piece gets its own transaction ID, drawn from the generator
 * in order. Size getters add up the pieces' counts. Byte getters write the pieces' images back to
 * back, and Execute runs the pieces one after another.
 */
#include "os_indep/command/ChunkedFeedbacks.h"

#include "os_indep/command/IntentSplitter.h"
#include "os_indep/command/TransactionIDGenerator.h"
#include "os_indep/command/UserIntent.h"

ChunkedFeedbacks::ChunkedFeedbacks(TransactionIDGenerator& generator, const UserIntent* intent, int maxBytes) {
  // Each piece's operation copies its frames straight from the intent.
  IntentSplitter splitter(intent, maxBytes);
  while (splitter.HasNext()) {
    int first = 0;
    int last = 0;
    // first and last mark the span of the intent's frames that this piece covers.
    splitter.NextRange(&first, &last);
    // Three ranges from the splitter draw three consecutive IDs from the generator.
    operations.emplace_back(generator.Next(), 0, intent, first, last);
    numFrames += operations.back().GetNumFrames();
  }
}

void ChunkedFeedbacks::GetCommandBytes(unsigned char* out) {
  for (auto& operation : operations) {
    operation.GetCommandBytes(out);
    // The pointer moves on by this piece's size, so the images lie back to back; out must hold
    // GetNumCommandBytes() bytes in all.
    out += operation.GetNumCommandBytes();
  }
}

void ChunkedFeedbacks::GetResponseBytes(unsigned char* out) {
  for (auto& operation : operations) {
    operation.GetResponseBytes(out);
    // This works like the command loop, so out needs room for GetNumResponseBytes() bytes.
    out += operation.GetNumResponseBytes();
  }
}

int ChunkedFeedbacks::GetNumExpectedResponseDataBytes() const {
  int total = 0;
  for (const auto& operation : operations) {
    total += operation.GetNumExpectedResponseDataBytes();
  }
  return total;
}

void ChunkedFeedbacks::Execute(CuratedConnection* connection, int timeoutMs, bool retry, Buffer* userBuffer,
                               int* errorAddress) {
  for (auto& operation : operations) {
    // The pieces share userBuffer and errorAddress. An exception from one piece skips the pieces
    // after it.
    operation.Execute(connection, timeoutMs, retry, userBuffer, errorAddress);
  }
}

int ChunkedFeedbacks::GetNumExpectedResponseBytes() const {
  int total = 0;
  for (const auto& operation : operations) {
    total += operation.GetNumExpectedResponseBytes();
  }
  return total;
}

int ChunkedFeedbacks::GetNumCommandBytes() const {
  int total = 0;
  for (const auto& operation : operations) {
    total += operation.GetNumCommandBytes();
  }
  return total;
}

int ChunkedFeedbacks::GetNumResponseBytes() const {
  int total = 0;
  for (const auto& operation : operations) {
    total += operation.GetNumResponseBytes();
  }
  return total;
}

bool ChunkedFeedbacks::HasResponse() const {
  for (const auto& operation : operations) {
    if (!operation.HasResponse()) {
      return false;
    }
  }
  // This is true only if every piece has a response, and false when the intent yielded no pieces.
  return !operations.empty();
}
