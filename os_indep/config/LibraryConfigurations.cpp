#include "os_indep/config/LibraryConfigurations.h"

#include "os_indep/util/SingletonSlot.h"

boost::shared_ptr<LibraryConfigurations> LibraryConfigurations::GetInstance() {
  return SingletonSlot<LibraryConfigurations>::Instance().Get(
      []() { return boost::shared_ptr<LibraryConfigurations>(new LibraryConfigurations()); });
}

int LibraryConfigurations::GetInt(const std::string&) {
  return 0;
}
bool LibraryConfigurations::GetBool(const std::string&) {
  return false;
}
double LibraryConfigurations::GetFloat(const std::string&) {
  return 0.0;
}
