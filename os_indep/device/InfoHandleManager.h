#ifndef ZEL_OS_INDEP_DEVICE_INFOHANDLEMANAGER_H
#define ZEL_OS_INDEP_DEVICE_INFOHANDLEMANAGER_H

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <map>
#include <memory>
#include <string>

// The process-wide store of JSON texts handed to callers through info
// handles. A text stays valid until the caller cleans its handle.
class InfoHandleManager {
 public:
  static boost::shared_ptr<InfoHandleManager> GetInfoHandleManager();

  InfoHandleManager() = default;
  InfoHandleManager(const InfoHandleManager&) = delete;
  InfoHandleManager& operator=(const InfoHandleManager&) = delete;

  // Stores a copy of the text under a new info handle.
  int RegisterInfo(const std::string& text);
  // The stored characters; 1313 when the handle is unknown.
  const char* GetInfo(int infoHandle);
  // Frees the text; 0 does nothing; 1313 when the handle is unknown.
  void CleanInfo(int infoHandle);

 private:
  boost::mutex lock;
  std::map<int, std::unique_ptr<char[]>> infos;
  int counter = 1;
};

#endif
