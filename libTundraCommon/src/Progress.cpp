#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {

void toStandardError(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // progress is not worth a failure
    done += static_cast<std::size_t>(n);
  }
}

std::size_t terminalWidth() {
  winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

const Progress::Clock::duration Progress::DELAY = std::chrono::seconds(1);
const Progress::Clock::duration Progress::INTERVAL = std::chrono::milliseconds(200);

Progress::Clock::duration Progress::delayFrom(const char* value) {
  if (value == nullptr || *value < '0' || *value > '9') return DELAY;
  char* end = nullptr;
  const unsigned long seconds = std::strtoul(value, &end, 10);
  // A day is more than any run takes; beyond it the count would overflow the clock.
  if (*end != '\0' || seconds > 86400) return DELAY;
  return std::chrono::seconds(seconds);
}

Progress::Progress(const char* delayVariable)
    : Progress(toStandardError, isatty(STDERR_FILENO) == 1,
               isatty(STDERR_FILENO) == 1 ? terminalWidth() : 80, Clock::now,
               delayFrom(std::getenv(delayVariable))) {}

Progress::Progress(std::function<void(const std::string&)> sink, bool terminal, std::size_t width,
                   std::function<Clock::time_point()> now, Clock::duration delay)
    : sink_(std::move(sink)),
      terminal_(terminal),
      width_(width),
      now_(std::move(now)),
      delay_(delay) {
  start_ = now_();
  last_ = start_;
}

Progress::~Progress() { clear(); }

bool Progress::due() {
  if (!terminal_) return false;
  const Clock::time_point t = now_();
  return t - start_ >= delay_ && (!shown_ || t - last_ >= INTERVAL);
}

void Progress::show(const std::string& text) {
  if (!due()) return;
  // A line as wide as the terminal would wrap, and \r would then go back to its last row only.
  const std::size_t room = width_ > 1 ? width_ - 1 : 1;
  // \r to the start of the line, ESC [ K erases what a longer line before left at its end.
  sink_("\r" + text.substr(0, room) + "\x1b[K");
  shown_ = true;
  last_ = now_();
}

void Progress::clear() {
  if (!shown_) return;
  sink_("\r\x1b[K");
  shown_ = false;
}
