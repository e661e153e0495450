// Displays for a person checking an installation: the current time beside the local time, the
// leap-second table and one calendar record.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "InfUtil_TimApi.h"

void InfUtil_TimApi::printInfo() {
  const time_t clockSeconds = getSystemTime().tv_sec;
  std::cout << "\n==================================================== PRINT INFO\n";
  std::cout << "        (Remember Greenwich Mean time is 7 hours ahead of MST\n";

  char localUtc[256];
  std::memset(localUtc, 0, sizeof(localUtc));
  const Int64 localIet = ietNow();

  InfUtil_TimGdtStruct g;
  Int32 status = iet2Gdt(localIet, &g);
  if (status != 0) {
    std::cout << "print_info iet2Gdt ERROR#" << status << " : " << errorMessage(status)
              << std::endl;
    return;
  }

  // tzset first: localtime_r need not look at a TZ that changed since the last conversion.
  tzset();
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  localtime_r(&clockSeconds, &local);
  const int month = local.tm_mon + 1;
  const int year = local.tm_year + 1900;
  std::cout << "Localtime: "
            << " M:" << month << " D:" << local.tm_mday << " Y:" << year << " H:" << local.tm_hour
            << " M:" << local.tm_min << " S:" << local.tm_sec << std::endl;
  std::cout << "      GDT: "
            << " M:" << g.month << " D:" << g.day << " Y:" << g.year << " H:" << g.hour
            << " M:" << g.min << " S:" << g.sec << " Ml:" << g.mill << " Ms:" << g.msec
            << std::endl;
  std::cout << "             ----   --   --   --   --   --\n";
  // Field by field, without borrowing: near a change of day or month the raw differences show.
  std::cout << "     Diff: Y:  " << g.year - year << "  M:" << g.month - month
            << "  D:" << g.day - local.tm_mday << "  H:" << g.hour - local.tm_hour
            << "  M:" << g.min - local.tm_min << "  S:" << g.sec - local.tm_sec << std::endl
            << std::endl;

  // UTC minus local time: 7 in the zone the banner names.
  const int hourdif = (g.day * 24 + g.hour) - (local.tm_mday * 24 + local.tm_hour);
  std::cout << "HOUR DIFFERENCE=" << hourdif << " should be 7" << std::endl;

  status = iet2String(localIet, localUtc, 1);
  if (status != 0) {
    std::cout << "print_info iet2String ERROR#" << status << " : " << errorMessage(status)
              << std::endl;
    return;
  }
  std::cout << "      UTC:  :" << localUtc << std::endl;
  std::cout << "=================================================end PRINT INFO\n\n";
}

void InfUtil_TimApi::displayLeap() {
  InfUtil_TimMutexMtLock guard(mutex_);
  std::cout << "\n========================LeapSecondTable========================\n";
  // Only the entries the last load read: an empty table lists none.
  for (Int32 i = 0; i < myLeapCount; ++i) {
    const InfUtil_LeapStruct& e = myLeapList[i];
    char text[256];
    std::snprintf(text, sizeof(text),
                  "=== Year[%02d]=%04d Month=%02d Day=%02d Iet=%016lld Leap=%d\n", i, e.year,
                  e.month, e.day, static_cast<long long>(e.iet), e.leap);
    std::cout << text;
  }
  std::cout << "========================LeapSecondTable========================\n\n";
}

void InfUtil_TimApi::displayGdt(const char* inPrompt, const InfUtil_TimGdtStruct* inGdt) {
  std::cout << inPrompt << " GDT: (M:" << inGdt->month << " D:" << inGdt->day
            << " Y:" << inGdt->year << " H:" << inGdt->hour << " Min:" << inGdt->min
            << " S:" << inGdt->sec << " Mil:" << inGdt->mill << " Ms:" << inGdt->msec
            << " Wkday:" << inGdt->wkday << ")\n";
}
