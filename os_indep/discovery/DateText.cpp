/*
 * Converts boost calendar dates to and from fixed "YYYY-MM-DD" text, with three special words for
 * non-dates, and gives today's local date. ToText and FromText use the same special words, so any
 * written date reads back unchanged.
 */
#include "os_indep/discovery/DateText.h"

#include <cstdio>
#include <ctime>

#include "include/ZelmarkDaq.h"

std::string DateText::ToText(const boost::gregorian::date& day) {
  if (day.is_not_a_date()) {
    return "not-a-date-time";
  }
  if (day.is_neg_infinity()) {
    return "-infinity";
  }
  if (day.is_pos_infinity()) {
    return "+infinity";
  }
  // Zero-padded, so 7 March 2024 becomes "2024-03-07".
  char text[32];
  snprintf(text, sizeof(text), "%04d-%02d-%02d", static_cast<int>(day.year()), static_cast<int>(day.month()),
           static_cast<int>(day.day()));
  return text;
}

bool DateText::FromText(const std::string& text, boost::gregorian::date* day) {
  if (text == "not-a-date-time") {
    *day = boost::gregorian::date(boost::date_time::not_a_date_time);
    return true;
  }
  if (text == "-infinity") {
    *day = boost::gregorian::date(boost::date_time::neg_infin);
    return true;
  }
  if (text == "+infinity") {
    *day = boost::gregorian::date(boost::date_time::pos_infin);
    return true;
  }
  int year = 0;
  int month = 0;
  int dayOfMonth = 0;
  int consumed = 0;
  // Requires exactly ten characters, all consumed. "2024-03-07" gives 2024, 3, 7 and consumed 10.
  // "2024-3-7" fails the length check.
  if (text.size() != 10 || sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &dayOfMonth, &consumed) != 3 ||
      consumed != 10) {
    return false;
  }
  // boost rejects impossible dates by throwing, so "2023-02-30" returns false.
  try {
    *day = boost::gregorian::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                  static_cast<unsigned short>(dayOfMonth));
  } catch (const std::exception&) {
    // Out-of-range year, month or day.
    return false;
  }
  return true;
}

boost::gregorian::date DateText::LocalToday() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted back into calendar numbers.
  return boost::gregorian::date(static_cast<unsigned short>(local.tm_year + 1900),
                                static_cast<unsigned short>(local.tm_mon + 1),
                                static_cast<unsigned short>(local.tm_mday));
}
