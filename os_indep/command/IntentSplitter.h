#ifndef ZEL_OS_INDEP_COMMAND_INTENTSPLITTER_H
#define ZEL_OS_INDEP_COMMAND_INTENTSPLITTER_H

#include <vector>

class UserIntent;

// Cuts an intent into pieces whose feedback command and response each fit
// maxBytes. The splitter owns the pieces it made.
class IntentSplitter {
 public:
  IntentSplitter(const UserIntent* intent, int maxBytes);
  ~IntentSplitter();
  IntentSplitter(const IntentSplitter&) = delete;
  IntentSplitter& operator=(const IntentSplitter&) = delete;

  bool HasNext() const;
  // The next piece; its first frame is always included, even when it alone
  // exceeds maxBytes.
  UserIntent* Next();
  // Where the next piece lies in the intent (frames first..last), without
  // building it; the same cut Next makes.
  void NextRange(int* first, int* last);
  UserIntent* GetSplittedIntent(int index) const;
  int GetNumSplittedIntents() const { return static_cast<int>(pieces.size()); }
  void PromiseToDelete(UserIntent* piece);

 private:
  const UserIntent* source;
  int maxBytes;
  int nextIndex = 0;
  int numSourceFrames;
  std::vector<UserIntent*> pieces;
};

#endif
