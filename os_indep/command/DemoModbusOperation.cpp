/*
 * Counts the bytes of the intent's read frames once, at construction. Execute then writes that
 * many zero bytes to the user buffer without touching the connection, and the command-side queries
 * throw.
 */
#include "os_indep/command/DemoModbusOperation.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Buffer.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/UserIntent.h"

DemoModbusOperation::DemoModbusOperation(const UserIntent* intent) : numFrames(intent->GetNumFrames()) {
  // Only read frames add bytes: reads of 3 and 2 registers plus one write give 10.
  int readBytes = 0;
  for (int i = 0; i < numFrames; ++i) {
    const Frame* frame = intent->GetFrame(i);
    if (frame->GetDirection() == ZEL_READ) {
      readBytes += frame->GetNumBytes();
    }
  }
  numReadBytes = readBytes;
}

void DemoModbusOperation::GetCommandBytes(unsigned char*) {
  throw static_cast<int>(ZELE_UNKNOWN_ERROR);
}

int DemoModbusOperation::GetNumCommandBytes() const {
  throw static_cast<int>(ZELE_UNKNOWN_ERROR);
}

int DemoModbusOperation::GetReportedCommandLength() const {
  throw static_cast<int>(ZELE_UNKNOWN_ERROR);
}

void DemoModbusOperation::GetResponseBytes(unsigned char* out) {
  // Before Execute, GetNumResponseBytes is 0, so nothing is written.
  for (int i = 0; i < GetNumResponseBytes(); ++i) {
    out[i] = 0;
  }
}

void DemoModbusOperation::Execute(CuratedConnection*, int, bool, Buffer* userBuffer, int*) {
  // The zeros come from one static block, a piece at a time.
  static const unsigned char kZeros[256] = {0};
  // For example, 600 read bytes go out as 256, 256 and 88.
  for (int written = 0; written < numReadBytes;) {
    int piece = numReadBytes - written < static_cast<int>(sizeof(kZeros)) ? numReadBytes - written
                                                                          : static_cast<int>(sizeof(kZeros));
    userBuffer->Write(kZeros, piece);
    written += piece;
  }
  // After this, HasResponse is true and GetNumResponseBytes reports the read byte count.
  executed = true;
}
