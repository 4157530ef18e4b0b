#ifndef ZEL_OS_INDEP_COMMAND_INTENTFACTORY_H
#define ZEL_OS_INDEP_COMMAND_INTENTFACTORY_H

class UserIntent;

// Builds user intents from API arguments or from a raw feedback command.
class IntentFactory {
 public:
  // Frames with addresses. In ZEL_ZERO_LENGTH_ARRAY_IGNORE_OPERATION mode an
  // intent whose frames all hold no values is marked ignored instead of
  // refused. types and numValues are kept (borrowed) by the intent.
  static void GenerateIntent(int numFrames, const int* addresses, int* types, const int* directions,
                             int* numValues, double* values, UserIntent* intent);
  // Frames without addresses (only the response layout matters); always validated.
  static void GenerateIntent(int numFrames, int* types, const int* directions, int* numValues, double* values,
                             UserIntent* intent);
  // Frames parsed from a feedback command (byte 7 must be 76, else 1267).
  static void GenerateIntent(const unsigned char* commandBytes, UserIntent* intent);
  static void InitializeIntent(int numFrames, int* types, int* numValues, double* values, UserIntent* intent);
  // Requires the feedback function (1253); returns the whole packet's size.
  static void ParseFeedbackHeader(const unsigned char* bytes, int* totalLength);

  static void ThrowIfInvalidDirection(int direction);
  static void ThrowIfInvalidNumValues(int numValues);
  static void ThrowIfInvalid(int numFrames, const int* types, const int* directions, const int* numValues);

 private:
  // ThrowIfInvalid, and then StuffToNumBytes' refusal of a frame too large
  // for an int; returns the bytes of all frames.
  static long long CheckFramesAndCountBytes(int numFrames, const int* types, const int* directions,
                                            const int* numValues);
  // Frames that passed CheckFramesAndCountBytes, totalBytes its result.
  static void AddFrames(int numFrames, const int* addresses, const int* types, const int* directions,
                        const int* numValues, const double* values, long long totalBytes, UserIntent* intent);
};

#endif
