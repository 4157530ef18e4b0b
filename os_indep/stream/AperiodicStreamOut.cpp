#include "os_indep/stream/AperiodicStreamOut.h"

#include "include/ZelmarkDaq.h"

AperiodicStreamOut::~AperiodicStreamOut() {
  // The sender runs this class's pass: it ends before this part goes.
  Stop();
}

void AperiodicStreamOut::WaitForDeviceRoom(int count) {
  // The free room known from the last answer can be stale: after each sleep
  // the device is asked again, and nothing is written until the room is
  // really there (values queued before the stream starts wait here).
  while (lastKnownFree < count) {
    InterruptibleSleepMs((count - lastKnownFree) * 750.0 / scanRate);
    ReadBufferStatus();
  }
}

void AperiodicStreamOut::SamplesToDevice() {
  std::lock_guard<std::mutex> writing(writeLock);
  WaitForQueuedValues();
  const int w = ValuesWithStatus();
  const int l = ValuesWithSetLoop();
  const int h = halfBuffer;

  int queued = ValuesQueued();
  const int chunks = queued / h;
  // Full packets first where the chunk does not divide into packets with
  // status evenly, so that its closing packet is not left too large.
  int fullPackets = h % w == 0 ? w : h % w;
  fullPackets = l < fullPackets && chunks > 0 && h != fullPackets ? fullPackets - l : 0;
  for (int chunk = 0; chunk < chunks; ++chunk) {
    WaitForDeviceRoom(h);
    sentInChunk = 0;
    for (int i = 0; i < fullPackets; ++i) {
      WriteFullPacket();
    }
    for (int packets = (h - sentInChunk) / w; packets > 0; --packets) {
      WriteWithBufferStatus();
    }
    WriteWithSetLoopAndBufferStatus(h - sentInChunk);
    sentInChunk = 0;
  }
  queued -= chunks * h;

  const int rest = queued;
  if (rest <= 0) {
    return;
  }
  WaitForDeviceRoom(rest);
  sentInChunk = 0;
  const int remainder = rest % w;
  if (l < remainder && rest != remainder) {
    for (int i = 0; i < remainder - l; ++i) {
      WriteFullPacket();
    }
  }
  for (int packets = (rest - sentInChunk) / w; packets > 0; --packets) {
    WriteWithBufferStatus();
  }
  WriteWithSetLoopAndBufferStatus(rest - sentInChunk);
  sentInChunk = 0;
}
