// A line of progress on standard error for the runs that take a while, mkrdr's and mkpds's:
// shown only when standard error is a terminal and once the run has lasted a second (or the
// whole seconds that the tool's variable, MKRDR_PROGRESS_DELAY or MKPDS_PROGRESS_DELAY, names,
// 0 for at once), rewritten in place at most five times a second, and erased before anything
// else is printed.
//
//   Progress progress("MKRDR_PROGRESS_DELAY");
//   for (...) {
//     if (progress.due()) progress.show("mkrdr: writing out.h5: granule 3 of 12");
//     ...
//   }
//   progress.clear();
//   std::cout << "...";
#ifndef PROGRESS_H
#define PROGRESS_H

#include <chrono>
#include <functional>
#include <string>

class Progress {
 public:
  typedef std::chrono::steady_clock Clock;

  // On standard error, when it is a terminal, after the delay the variable delayVariable
  // names.
  explicit Progress(const char* delayVariable);
  // Where the line goes, whether that is a terminal, its width, the clock and the delay before
  // the first line (for tests).
  Progress(std::function<void(const std::string&)> sink, bool terminal, std::size_t width,
           std::function<Clock::time_point()> now, Clock::duration delay = DELAY);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Whether show() would show a line now; cheap, so that the text is made only when it is.
  bool due();
  // Shows text in place of the line shown before, cut to the terminal's width, when due.
  void show(const std::string& text);
  // Erases the line shown, if any.
  void clear();

  static const Clock::duration DELAY;     // from the start to the first line, by default
  static const Clock::duration INTERVAL;  // between two lines

  // The delay that the value of the tool's variable names: a whole number of seconds; DELAY
  // when it is unset or names none.
  static Clock::duration delayFrom(const char* value);

 private:
  std::function<void(const std::string&)> sink_;
  bool terminal_;
  std::size_t width_;
  std::function<Clock::time_point()> now_;
  Clock::duration delay_;
  Clock::time_point start_, last_;
  bool shown_ = false;
};

#endif  // PROGRESS_H
