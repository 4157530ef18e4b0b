/*
 * Computes the derived attributes: names are cut to NAME_MAX_CHARS, the family is looked up
 * through DeviceUtilities, and feedback support comes from a per-type table.
 */
#include "os_indep/device/DevAttributes.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceUtilities.h"

void DevAttributes::SetName(const std::string& newName) {
  // A 60-character name keeps its first 49 characters; shorter names are kept whole.
  name = newName.substr(0, NAME_MAX_CHARS);
}

int DevAttributes::GetFamily() const {
  return DeviceUtilities::GetDeviceFamilyForType(deviceType);
}

bool DevAttributes::SupportsFeedback() const {
  return SupportsFeedback(deviceType, firmwareVersion);
}

bool DevAttributes::SupportsFeedback(ZEL_DeviceType type, float firmware) {
  switch (type) {
    case ZEL_dtPIPIT:
    case ZEL_dtWREN:
    case ZEL_dtHERON:
    case ZEL_dtOSPREY:
    case ZEL_dtLARK:
      return true;
    case ZEL_dtROBIN:
    case ZEL_dtEGRET:
    case ZEL_dtFINCH:
      return false;
    case ZEL_dtPLOVER:
      // Plover firmware learned the feedback function in 1.31.
      return firmware >= 1.31f;
    default:
      // An unlisted type throws ZELE_UNSUPPORTED_CASE as an int instead of returning false.
      throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
}
