#ifndef ZEL_OS_INDEP_CONFIG_LIBRARYCONFIGURATIONS_H
#define ZEL_OS_INDEP_CONFIG_LIBRARYCONFIGURATIONS_H

#include <boost/shared_ptr.hpp>
#include <string>

// Placeholder of the configuration store until the store proper lands: every
// key reads as zero. The accessor signatures are the final ones.
class LibraryConfigurations {
 public:
  static boost::shared_ptr<LibraryConfigurations> GetInstance();

  int GetInt(const std::string& key);
  bool GetBool(const std::string& key);
  double GetFloat(const std::string& key);
};

#endif
