// The exception of the time service, with the numbered time error codes and their texts.
// The same negative codes are returned as Int32 status values by operations that report
// failure through their result.
#ifndef INFUTIL_TIMEXCEPTION_H
#define INFUTIL_TIMEXCEPTION_H

#include <string>

#include "Inf_Exception.h"

class InfUtil_TimException : public Inf_Exception {
 public:
  // -1601 and -1602 are not assigned.
  static constexpr int EXCEPTION_CODE = -1600;
  static constexpr int ERR_BADDAY = -1603;
  static constexpr int ERR_BADHOUR = -1604;
  static constexpr int ERR_BADMIN = -1605;
  static constexpr int ERR_BADMONTH = -1606;
  static constexpr int ERR_BADMSEC = -1607;
  static constexpr int ERR_BADSEC = -1608;
  static constexpr int ERR_BADYEAR = -1609;
  static constexpr int ERR_LEAPACCESS = -1610;
  static constexpr int ERR_LEAPREAD = -1611;
  static constexpr int ERR_LEAPBADYEAR = -1612;
  static constexpr int ERR_LEAPBADMONTH = -1613;
  static constexpr int ERR_LEAPBADDAY = -1614;
  static constexpr int ERR_LEAPBADLEAP = -1615;
  static constexpr int ERR_LEAPOPEN = -1616;
  static constexpr int ERR_MONTHCALC = -1617;
  static constexpr int ERR_BADUTC = -1618;
  static constexpr int ERR_UTCCOLON2 = -1619;
  static constexpr int ERR_UTCDASH1 = -1620;
  static constexpr int ERR_UTCDOT1 = -1621;
  static constexpr int ERR_UTCMONTH = -1622;
  static constexpr int ERR_UTCT = -1623;
  static constexpr int ERR_NOINIT = -1624;
  static constexpr int IOEXCEPTION = -1625;
  static constexpr int ERR_BADIET = -1626;
  static constexpr int MAX_IET_VALUE_EXCEEDED = -1627;
  // Declared for callers that look names up; nothing in the time service raises it.
  static constexpr int NAME_NOT_FOUND = -1628;
  // A leap-second file that loads but holds not one entry (an empty file, a file of blank
  // lines): every UTC time would be off by the whole table.
  static constexpr int ERR_LEAPEMPTY = -1629;

  static const std::string EXCEPTION_STRING;
  static const std::string ERR_BADDAY_MSG;
  static const std::string ERR_BADHOUR_MSG;
  static const std::string ERR_BADMIN_MSG;
  static const std::string ERR_BADMONTH_MSG;
  static const std::string ERR_BADMSEC_MSG;
  static const std::string ERR_BADSEC_MSG;
  static const std::string ERR_BADYEAR_MSG;
  static const std::string ERR_LEAPACCESS_MSG;
  static const std::string ERR_LEAPREAD_MSG;
  static const std::string ERR_LEAPBADYEAR_MSG;
  static const std::string ERR_LEAPBADMONTH_MSG;
  static const std::string ERR_LEAPBADDAY_MSG;
  static const std::string ERR_LEAPBADLEAP_MSG;
  static const std::string ERR_LEAPOPEN_MSG;
  static const std::string ERR_MONTHCALC_MSG;
  static const std::string ERR_BADUTC_MSG;
  static const std::string ERR_UTCCOLON2_MSG;
  static const std::string ERR_UTCDASH1_MSG;
  static const std::string ERR_UTCDOT1_MSG;
  static const std::string ERR_UTCMONTH_MSG;
  static const std::string ERR_UTCT_MSG;
  static const std::string ERR_NOINIT_MSG;
  static const std::string IOEXCEPTION_Msg;
  static const std::string ERR_BADIET_MSG;
  static const std::string MAX_IET_VALUE_EXCEEDED_MSG;
  static const std::string ERR_LEAPEMPTY_MSG;

  // The form every throw site of the time service uses.
  InfUtil_TimException(const std::string& errorString, int errorCode);
  // Code EXCEPTION_CODE; text "Generic Time Utility exception: " + errorString.
  explicit InfUtil_TimException(const std::string& errorString);
  // Code errorCode; the generic text.
  explicit InfUtil_TimException(int errorCode);
  // Code EXCEPTION_CODE; the generic text.
  InfUtil_TimException();
  InfUtil_TimException(const InfUtil_TimException& other) = default;
  InfUtil_TimException& operator=(const InfUtil_TimException& other) = default;
  virtual ~InfUtil_TimException();

 private:
  static const int ourErrorCode;
  static const std::string ourErrorString;
};

#endif  // INFUTIL_TIMEXCEPTION_H
