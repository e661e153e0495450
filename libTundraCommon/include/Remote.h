// Inputs that live on a server: an http:// or https:// URL, or s3://BUCKET/KEY (the bucket's
// HTTPS endpoint, or the endpoint the settings name, path-style). A local file of that exact
// name still wins. Every request is an HTTP GET, ranged where only part of the object is
// wanted; anonymous, except that s3:// requests are signed (AWS Signature Version 4) when
// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are set (AWS_SESSION_TOKEN and AWS_REGION or
// AWS_DEFAULT_REGION too when set; the region is us-east-1 otherwise), and that a user and
// password in an http(s) URL go as Basic authentication. Such a password is never printed:
// shown() gives the URL with *** in its place, and every message of this module uses it.
//
// An object is held for a run by an Input: its first request (the first block of an HDF5
// file, the whole of a binary one) is made once and tells whether the object can be read at
// all; the HDF5 opens of the run then share what it fetched. HDF5 files open through a file
// driver of this module (h5open::file picks it for a URL), which keeps the metadata it fetched
// in blocks, so that the library's many small reads cost few requests.
//
// An answer is checked before its bytes are used: a 206 must hold exactly the range asked for
// (up to the object's end), in a body of that length; a 200 must agree with the object's size
// when that is known; an answer never brings more than was asked for, and a whole object at
// most Settings::wholeLimit bytes. A request that fails is retried, with a growing delay, on a
// 5xx status, on a connection that breaks and on an answer that does not hold what was asked
// for (its connection is not used again); 4xx statuses, a server silent for the timeout or
// slower than the least rate, and an object too large are not retried. A failure, once
// retries are spent, is kept for the object: failureOf() tells it, and the granule scan ends
// the run with it rather than count a granule as missing.
#ifndef REMOTE_H
#define REMOTE_H

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace remote {

// The most bytes a whole-object GET may bring: the ceiling a granule dataset has (256 MiB).
const std::uint64_t WHOLE_LIMIT = std::uint64_t(1) << 28;

struct Settings {
  std::string s3Endpoint;    // where s3:// URLs go, e.g. http://127.0.0.1:9000; empty: AWS
  long timeoutSeconds = 60;  // a request gives up when the server sends nothing for this long
  long retries = 3;          // further attempts of a request after a 5xx or a broken connection
  // The least rate of a request, in bytes a second: one that falls more than timeoutSeconds
  // behind it gives up, so that a server sending a trickle cannot hold a run without end
  // (a request of B bytes ends within timeoutSeconds + B / minRate seconds, its retries
  // included, the waits between them aside). 0: no least rate.
  long minRate = 1024;
  std::uint64_t wholeLimit = WHOLE_LIMIT;  // bytes a whole-object GET may bring at most
};

// The environment variables that set the settings, and that the options of the tools override.
extern const char* const S3_ENDPOINT_VARIABLE;  // GRANEX_S3_ENDPOINT
extern const char* const TIMEOUT_VARIABLE;      // GRANEX_URL_TIMEOUT (seconds)
extern const char* const RETRIES_VARIABLE;      // GRANEX_URL_RETRIES
extern const char* const MIN_RATE_VARIABLE;     // GRANEX_URL_MIN_RATE (bytes a second)

// The defaults with the environment's values over them; problem names a value that is not
// usable (that one keeps its default).
Settings environmentSettings(std::string& problem);
// The settings every later request uses (until then: environmentSettings() at each request).
void configure(const Settings& settings);
Settings settings();
// While one lives, the requests this thread makes take its settings, over those of configure()
// and the environment: the settings of one call, for a caller whose threads each make their
// own (the Python module's keywords). The innermost one of a thread wins.
class ThreadSettings {
 public:
  explicit ThreadSettings(const Settings& settings);
  ~ThreadSettings();
  ThreadSettings(const ThreadSettings&) = delete;
  ThreadSettings& operator=(const ThreadSettings&) = delete;

 private:
  Settings settings_;
  const Settings* outer_;
};

// Parses a count of seconds or attempts: digits only; -1 when it is not one.
long parseCount(const std::string& text);

// Whether name is read from a server: it starts http://, https:// or s3:// and no local file
// or directory of that name exists.
bool isUrl(const std::string& name);
// The HTTP(S) URL requests for name go to. Throws std::invalid_argument for an s3:// name
// without a bucket or a key.
std::string httpUrl(const std::string& name);

// name as it is printed: a URL's password (http://USER:PASSWORD@HOST/...) replaced by ***;
// any other name as it is.
std::string shown(const std::string& name);
// text with name, wherever it stands in it, as shown() prints it; of each of names, for the
// second form.
std::string shownIn(const std::string& text, const std::string& name);
std::string shownIn(const std::string& text, const std::vector<std::string>& names);

// A failure to read a URL: "cannot read URL: REASON", the URL as shown() prints it and the
// reason an HTTP status, the connection's failure, the timeout or an answer refused.
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& name, const std::string& reason);
  const std::string& url() const { return url_; }  // as shown() prints it
  const std::string& reason() const { return reason_; }

 private:
  std::string url_;
  std::string reason_;
};

// Holds the object name for its life (nothing, for a local name): makes its first request,
// whole or of the first block only, and keeps the answer for the opens and reads that follow.
class Input {
 public:
  Input(const std::string& name, bool whole);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  // Empty when the object can be read (or name is local); the message of the failure otherwise.
  const std::string& problem() const { return problem_; }
  // The same without the URL that "cannot read URL: " names in it.
  const std::string& reason() const { return reason_; }

 private:
  std::string url_;
  std::string problem_;
  std::string reason_;
};

// An object's bytes as a whole-object GET brought them, in pieces: a body of unknown length
// grows without copying what came before, and is handed over a piece at a time, so that the
// bytes are never held twice.
class Bytes {
 public:
  std::uint64_t size() const { return size_; }
  void append(const unsigned char* data, std::size_t n);
  // n bytes from at (which lie inside) into out.
  void copy(std::uint64_t at, std::size_t n, unsigned char* out) const;
  // Every byte into out, which holds size() of them, each piece let go of once copied; the
  // Bytes are empty afterwards.
  void moveInto(unsigned char* out);

 private:
  static constexpr std::size_t PIECE = 1 << 20;
  std::vector<std::vector<unsigned char>> pieces_;
  std::uint64_t size_ = 0;
};

// The whole object. The bytes of a first request that fetched all of it are handed over,
// and no longer held: a later call fetches them again. Throws Failure.
Bytes readWhole(const std::string& name);
// length bytes from offset, in one request. Throws Failure.
std::vector<unsigned char> readRange(const std::string& name, std::uint64_t offset,
                                     std::uint64_t length);
// The same into out, which holds length bytes, and when tail is given the tail->size() bytes
// after them into tail, in the same request; the object may end before them all: the count
// of bytes read is returned. Throws Failure.
std::uint64_t readRangeInto(const std::string& name, std::uint64_t offset, std::uint64_t length,
                            unsigned char* out, std::vector<unsigned char>* tail = nullptr);
// A granule's length bytes from offset into out, in one request that goes on to the end of the
// metadata block they end in; that block is kept for the file driver, as the header of the
// dataset written next usually lies right after a granule's bytes. Returns the count of
// out's bytes read. Throws Failure.
std::uint64_t readGranule(const std::string& name, std::uint64_t offset, std::uint64_t length,
                          unsigned char* out);
// Copies into out the first of the n bytes from offset that the Input holding name keeps already
// (what its first request fetched, the blocks read since), and returns how many: those up to
// the first byte not kept (0 when none is, or nobody holds name). Never makes a request: a
// reader that reads an object once takes its first bytes from here.
std::uint64_t readKept(const std::string& name, std::uint64_t offset, std::uint64_t n,
                       unsigned char* out);
// The object's size in bytes. Throws Failure.
std::uint64_t objectSize(const std::string& name);

// While it lives, the file driver serves reads of name that fall inside the size bytes at data
// (the object's bytes from offset) from them, without a request: the library's own check of a
// granule fetched by readRangeInto costs nothing. The bytes are the caller's, and must outlive
// the Lend.
class Lend {
 public:
  Lend(const std::string& name, std::uint64_t offset, const unsigned char* data, std::size_t size);
  ~Lend();
  Lend(const Lend&) = delete;
  Lend& operator=(const Lend&) = delete;

 private:
  std::string url_;
  const unsigned char* data_;
};

// The reason of the failure that ended the reading of name, after its retries; empty when
// there was none.
std::string failureOf(const std::string& name);

// A file-access property list that reads URLs through this module's file driver (invalid
// when the driver cannot be registered).
hid_t fileAccess();

// Requests made and bytes asked for since the process began (the benchmark prints them).
struct Counts {
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
};
Counts counts();

}  // namespace remote

#endif  // REMOTE_H
