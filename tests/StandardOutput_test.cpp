// granex's standard output: written in large blocks, yet nothing written before std::terminate
// is lost, since the terminate handler flushes it first.
#include "StandardOutput.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

TEST(StandardOutputDeathTest, TerminateFlushesWhatWasWrittenFirst) {
  testsupport::TempDir dir;
  const std::string file = dir.file("stdout");
  EXPECT_EXIT(
      {
        if (std::freopen(file.c_str(), "w", stdout) == nullptr) std::_Exit(2);
        StandardOutput output;  // a file: fully buffered, far beyond this line
        std::cout << "written before std::terminate\n";
        std::terminate();
      },
      testing::KilledBySignal(SIGABRT), "");
  const std::vector<std::uint8_t> bytes = testsupport::readFile(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "written before std::terminate\n");
}

}  // namespace
