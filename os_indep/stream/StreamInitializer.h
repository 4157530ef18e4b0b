#ifndef ZEL_OS_INDEP_STREAM_STREAMINITIALIZER_H
#define ZEL_OS_INDEP_STREAM_STREAMINITIALIZER_H

#include "include/ZelmarkDaq.h"

// The parameters of one stream start, filled by the start function and read
// by the stream setup.
struct StreamInitializer {
  // ZEL_STREAM_MODE_COMMAND_RESPONSE: the host polls (WiFi);
  // ZEL_STREAM_MODE_AUTO_RESPONSE: the device pushes packets on a second connection.
  int streamMode = ZEL_STREAM_MODE_AUTO_RESPONSE;
  bool reserved = false;
  int numAddresses = 0;
  const int* scanList = nullptr;
  unsigned bufferSeconds = 20;
  bool autoRecovery = true;
  bool writeScanRate = true;
  int scansPerRead = 0;
  int numStreamInChannels = 0;
  // 0 for a continuous stream.
  unsigned burstScans = 0;
};

#endif
