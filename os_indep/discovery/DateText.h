#ifndef ZEL_OS_INDEP_DISCOVERY_DATETEXT_H
#define ZEL_OS_INDEP_DISCOVERY_DATETEXT_H

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <string>

// Calendar days as the address records and the auto-IPs file write them:
// 2024-03-07, or "not-a-date-time", "-infinity", "+infinity".
class DateText {
 public:
  static std::string ToText(const boost::gregorian::date& day);
  // False for anything else than the forms above (no exception).
  static bool FromText(const std::string& text, boost::gregorian::date* day);
  // Today's local calendar date; throws 1221 when the local time cannot be had.
  static boost::gregorian::date LocalToday();
};

#endif
