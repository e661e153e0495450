// granex's standard output: written in large blocks, records in place in its buffer and text
// through the stream in the order they come, a failed write failing the stream with its
// reason, and nothing written before std::terminate lost, since the terminate handler flushes
// it first.
#include "StandardOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// A buffer far smaller than what goes through it, so that every kind of write meets a full
// buffer: records in its room, text through the stream, and a block larger than the buffer.
TEST(OutputBuffer, KeepsTheOrderOfRecordsInPlaceAndOfStreamedText) {
  testsupport::TempDir dir;
  const std::string file = dir.file("out");
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    OutputBuffer buffer(fd, 64);
    std::ostream os(&buffer);
    for (int i = 0; i < 40; ++i) {
      const std::string record = "record " + std::to_string(i) + "\n";
      char* at = buffer.room(record.size());
      std::memcpy(at, record.data(), record.size());
      buffer.taken(at + record.size());
      const std::string text = "text " + std::to_string(i) + ";";
      os << text;
      expected += record + text;
      if (i % 10 == 9) {
        const std::string block(150, static_cast<char>('a' + i / 10));
        os.write(block.data(), static_cast<std::streamsize>(block.size()));
        expected += block;
      }
    }
    os.flush();
    EXPECT_TRUE(os.good());
    EXPECT_EQ(buffer.error(), 0);
  }
  close(fd);
  const std::vector<std::uint8_t> bytes = testsupport::readFile(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST(OutputBuffer, AFailedWriteFailsTheStreamAndKeepsItsReason) {
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  OutputBuffer buffer(fd, 64);
  std::ostream os(&buffer);
  os << std::string(100, 'x');
  EXPECT_TRUE(os.bad());
  EXPECT_EQ(buffer.error(), ENOSPC);
  // Room is still given, and what is written there is dropped.
  char* at = buffer.room(64);
  std::memset(at, 'y', 64);
  buffer.taken(at + 64);
  EXPECT_EQ(buffer.pubsync(), -1);
  EXPECT_EQ(buffer.error(), ENOSPC);
  close(fd);
}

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
