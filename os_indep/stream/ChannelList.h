#ifndef ZEL_OS_INDEP_STREAM_CHANNELLIST_H
#define ZEL_OS_INDEP_STREAM_CHANNELLIST_H

#include <vector>

// The stream-in entries of one stream's scan list, in scan-list order. Built
// once at start and read without locks by the stream threads, so it never
// changes after the stream manager is built.
struct ChannelList {
  unsigned numChannels = 0;
  std::vector<unsigned> addresses;
  // Calibration gain index of each channel (from its range register).
  std::vector<int> gainIndices;
  // Always 1: the converters' resolution is not selected per channel.
  std::vector<int> resolutionIndices;
};

#endif
