/*
 * Cuts the source intent into consecutive frame ranges. NextRange walks the frames from nextIndex,
 * adding up the command and response sizes a feedback packet would need, and stops before the
 * frame that would push either size past maxBytes. Next clones that range into a new intent and
 * keeps the clone in pieces, which the destructor deletes.
 */
#include "os_indep/command/IntentSplitter.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/command/UserIntent.h"

IntentSplitter::IntentSplitter(const UserIntent* intent, int maxBytes)
    : source(intent), maxBytes(maxBytes), numSourceFrames(intent->GetNumFrames()) {}

IntentSplitter::~IntentSplitter() {
  for (UserIntent* piece : pieces) {
    delete piece;
  }
}

bool IntentSplitter::HasNext() const {
  return nextIndex < numSourceFrames;
}

UserIntent* IntentSplitter::Next() {
  int first = 0;
  int last = 0;
  NextRange(&first, &last);
  UserIntent* piece = source->Clone(first, last);
  PromiseToDelete(piece);
  return piece;
}

void IntentSplitter::NextRange(int* first, int* lastTaken) {
  if (!HasNext()) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  // Both sizes start at the 8-byte header. A read frame adds its bytes to the response and 4 to
  // the command. A write frame adds 4 plus its bytes to the command. Example: maxBytes 62 and two
  // 30-byte reads give a response of 8+30=38, then 68, so the second read starts the next piece.
  int responseBytes = ZEL_MODBUS_HEADER_BYTES;
  int commandBytes = ZEL_MODBUS_HEADER_BYTES;
  int last = nextIndex;
  // The frames are read without GetFrame's per-frame check; a count that
  // reaches past the stored frames (an operation's, larger than the intent's
  // own) still fails there as before.
  int numStored = source->GetNumStoredFrames();
  for (int i = nextIndex; i < numSourceFrames; ++i) {
    const Frame& frame = i < numStored ? source->StoredFrame(i) : *source->GetFrame(i);
    if (frame.GetDirection() == ZEL_READ) {
      responseBytes += frame.GetNumBytes();
      commandBytes += 4;
    } else {
      commandBytes += 4 + frame.GetNumBytes();
    }
    // Skipping the check for the range's first frame means every call takes at least one frame, so
    // nextIndex always advances and repeated calls reach the end.
    if (i != nextIndex && (maxBytes < responseBytes || maxBytes < commandBytes)) {
      break;
    }
    last = i;
  }
  *first = nextIndex;
  *lastTaken = last;
  nextIndex = last + 1;
}

UserIntent* IntentSplitter::GetSplittedIntent(int index) const {
  if (index < 0 || index >= static_cast<int>(pieces.size())) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  return pieces[static_cast<size_t>(index)];
}

void IntentSplitter::PromiseToDelete(UserIntent* piece) {
  pieces.push_back(piece);
}
