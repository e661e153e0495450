/*
 * Reads objects named by http, https or s3 URLs through libcurl, whole or as byte ranges. The
 * public read functions consult the object registry, then hand over to one routine that builds the
 * request, signs it for S3 when credentials are set, retries what may pass and gathers the body
 * through two callbacks. A failed read is recorded under the object's name before the exception
 * goes on. An Input keeps an object registered for its lifetime, and a Lend adds a caller's memory
 * to a registered object. Threads share the mutex-guarded settings and two atomic counters, but
 * each has its own curl handle.
 */
#include "Remote.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "RemoteObjects.h"

namespace remote {

const char* const S3_ENDPOINT_VARIABLE = "GRANEX_S3_ENDPOINT";
const char* const TIMEOUT_VARIABLE = "GRANEX_URL_TIMEOUT";
const char* const RETRIES_VARIABLE = "GRANEX_URL_RETRIES";

namespace {

// Guards configured and current together, so that a reader never sees the flag set with settings
// half assigned.
std::mutex settingsMutex;
bool configured = false;
Settings current;

// Atomic because each thread makes requests on its own handle while these totals cover the
// process. Retries count as requests of their own.
std::atomic<std::uint64_t> requestCount{0};
std::atomic<std::uint64_t> bytesRequested{0};

// The first delay before a request is tried again; each further one doubles it.
const long FIRST_RETRY_DELAY_MS = 250;

bool startsWith(const std::string& s, const char* prefix) {
  // compare clamps the length to what s holds, so a string shorter than the prefix is unequal
  // rather than an error.
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one come out alike, so callers test only for empty.
  return value != nullptr ? value : "";
}

// An S3 key as a URL path: every byte but the unreserved ones and '/' percent-encoded.
std::string encodeKey(const std::string& key) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : key) {
    // Unsigned, because isalnum is undefined for negative values and the shift below must give an
    // index of 0 to 15. A space, 0x20, becomes hex[2] and hex[0]: "%20".
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string region() {
  std::string r = environment("AWS_REGION");
  if (r.empty()) r = environment("AWS_DEFAULT_REGION");
  return r.empty() ? "us-east-1" : r;
}

struct Credentials {
  std::string id, secret, token;
  // The session token is optional: long-lived keys have none, so it does not count here.
  bool present() const { return !id.empty() && !secret.empty(); }
};

Credentials credentials() {
  return {environment("AWS_ACCESS_KEY_ID"), environment("AWS_SECRET_ACCESS_KEY"),
          environment("AWS_SESSION_TOKEN")};
}

// One easy handle per thread: its connections are kept from request to request.
struct Easy {
  CURL* curl = nullptr;
  Easy() {
    // curl_global_init has to run once, before any handle exists; call_once makes threads that
    // start together wait for it.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl = curl_easy_init();
  }
  ~Easy() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

CURL* threadHandle() {
  // Destroyed when its thread ends, which closes the connections it kept. The handle must not be
  // passed to another thread.
  thread_local Easy easy;
  return easy.curl;
}

// What one transfer collects: a whole object into body, a range into out.
struct Transfer {
  std::uint64_t offset = 0;  // the first byte wanted
  std::uint64_t length = 0;  // bytes wanted (a range)
  bool ranged = false;
  std::vector<unsigned char> body;
  unsigned char* out = nullptr;                // length bytes
  std::vector<unsigned char>* tail = nullptr;  // the bytes after them, as many as it holds
  std::uint64_t filled = 0;                    // of out and tail
  std::uint64_t seen = 0;                      // body bytes the server sent
  bool complete = false;  // a server that ignored the range sent everything wanted
  std::string contentRange;
};

// libcurl calls this for each piece of body that arrives, of whatever size. Returning anything but
// n makes curl_easy_perform fail with CURLE_WRITE_ERROR, which is used below to stop early.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.ranged) {
    t.body.insert(t.body.end(), data, data + n);
    return n;
  }
  // The callback runs on the thread inside curl_easy_perform, so threadHandle() is the handle of
  // this very transfer.
  long status = 0;
  curl_easy_getinfo(threadHandle(), CURLINFO_RESPONSE_CODE, &status);
  // A 206 holds the bytes wanted from its first; a 200 to a ranged request is the whole
  // object, of which the bytes wanted are kept.
  const std::uint64_t start = t.seen, end = t.seen + n;
  // base is where the first wanted byte lies in the body. For offset 1000 and length 100, a 200
  // answer has base 1000: a piece covering body bytes 0 to 1049 gives from 1000 and to 1050, so 50
  // bytes land at the start of out. A 206 answer has base 0.
  const std::uint64_t base = status == 206 ? 0 : t.offset;
  t.seen = end;
  const std::uint64_t total = t.length + (t.tail != nullptr ? t.tail->size() : 0);
  const std::uint64_t from = std::max(start, base);
  const std::uint64_t to = std::min(end, base + total);
  // At most two rounds: the part that belongs in out, then the part that belongs in tail. With
  // length 100, a piece covering positions 90 to 109 puts 10 bytes in each.
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t pos = at - base;
    const std::uint64_t k = pos < t.length ? std::min(to - at, t.length - pos) : to - at;
    unsigned char* into = pos < t.length ? t.out + pos : t.tail->data() + (pos - t.length);
    std::memcpy(into, data + (at - start), k);
    at += k;
  }
  // A piece wholly before the wanted bytes has from at or above to and leaves filled alone.
  if (from < to) t.filled = std::max(t.filled, to - base);
  if (end >= base + total) {
    t.complete = true;
    return end == base + total ? n : 0;  // 0 ends a transfer that goes on past them
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string line(data, n);
  // Header names are case-insensitive and HTTP/2 sends them in lower case, so the name is matched
  // on a lowered copy while the value is cut from the original line. 14 is the length of
  // "content-range:".
  std::string lower = line;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (startsWith(lower, "content-range:")) {
    t.contentRange = line.substr(14);
    while (!t.contentRange.empty() && std::isspace(static_cast<unsigned char>(t.contentRange[0])))
      t.contentRange.erase(0, 1);
    while (!t.contentRange.empty() &&
           std::isspace(static_cast<unsigned char>(t.contentRange.back())))
      t.contentRange.pop_back();
  }
  return n;
}

std::string statusText(long status) {
  switch (status) {
    case 400:
      return " (Bad Request)";
    case 401:
      return " (Unauthorized)";
    case 403:
      return " (Forbidden)";
    case 404:
      return " (Not Found)";
    case 416:
      return " (Range Not Satisfiable)";
    case 500:
      return " (Internal Server Error)";
    case 502:
      return " (Bad Gateway)";
    case 503:
      return " (Service Unavailable)";
    case 504:
      return " (Gateway Timeout)";
    default:
      return "";
  }
}

// Whether a failed attempt may succeed when made again: a broken connection or a server error.
bool worthRetrying(CURLcode code, long status) {
  // Client errors such as 404 would only repeat, so they fail on the first attempt. So do codes
  // not listed here, among them a host name that does not resolve and a refused connection.
  if (code == CURLE_HTTP_RETURNED_ERROR) return status >= 500;
  return code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING ||
         code == CURLE_PARTIAL_FILE || code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM;
}

// "bytes FIRST-LAST/TOTAL": the first byte and the total (unknown: -1).
bool parseContentRange(const std::string& text, std::uint64_t& first, std::int64_t& total) {
  if (!startsWith(text, "bytes ")) return false;
  char* end = nullptr;
  // strtoull stops at the dash: "bytes 100-163/5000" gives first 100 and total 5000. LAST is not
  // read.
  first = std::strtoull(text.c_str() + 6, &end, 10);
  const std::string::size_type slash = text.find('/');
  if (slash == std::string::npos) return false;
  total = text.compare(slash + 1, 1, "*") == 0
              ? -1
              : std::strtoll(text.c_str() + slash + 1, nullptr, 10);
  return true;
}

// One GET with its retries. whole: the whole object; otherwise length bytes from offset. size
// receives the object's size when the answer tells it.
std::vector<unsigned char> get(const std::string& url, bool whole, std::uint64_t offset,
                               std::uint64_t length, std::int64_t* size = nullptr,
                               unsigned char* out = nullptr, std::uint64_t* got = nullptr,
                               std::vector<unsigned char>* tail = nullptr) {
  std::vector<unsigned char> own;
  // own is used only when the caller gave no buffer; it stays empty otherwise, and the trimming at
  // the end relies on that.
  if (!whole && out == nullptr) {
    own.resize(length);
    out = own.data();
  }
  // One copy for all attempts, so a configure() on another thread cannot change the timeout or
  // retry count halfway through.
  const Settings s = settings();
  const Credentials creds = credentials();
  const bool sign = creds.present() && startsWith(url, "s3://");
  const std::string target = httpUrl(url);
  // The range covers out and tail in one request: offset 100, length 50 and a tail of 14 ask for
  // "100-163". asked must be above 0 for a ranged request, or the last position would fall before
  // the first; the public functions return early on a length of 0.
  const std::uint64_t asked = length + (tail != nullptr ? tail->size() : 0);
  const std::string range =
      whole ? "" : std::to_string(offset) + "-" + std::to_string(offset + asked - 1);
  std::string lastProblem;
  for (long attempt = 0;; ++attempt) {
    // Attempt 1 waits 250 ms, attempt 2 500 ms, and from attempt 6 on the shift stays at 5, so the
    // wait levels off at 8000 ms.
    if (attempt > 0) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(FIRST_RETRY_DELAY_MS << std::min(attempt - 1, 5L)));
    }
    CURL* curl = threadHandle();
    if (curl == nullptr) throw Failure("cannot read " + url + ": the HTTP client cannot start");
    // Clears the options of the last request, such as its range and its signing, but keeps the
    // open connections for reuse.
    curl_easy_reset(curl);
    // New for each attempt: a retry starts again from the first wanted byte and overwrites what a
    // broken attempt left in out and tail.
    Transfer t;
    t.ranged = !whole;
    t.offset = offset;
    t.length = length;
    t.out = out;
    t.tail = tail;
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    // Limits both the first request and its redirects to HTTP, so that a redirect cannot lead to
    // another scheme such as file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Without this libcurl may use signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, s.timeoutSeconds);
    // A transfer that goes on, however slowly, is not cut; one that stalls is.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, s.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "granex");
    // Granules are megabytes: fewer, larger writes of what arrives.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    if (!whole) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    struct curl_slist* headers = nullptr;
    const std::string sigv4 = "aws:amz:" + region() + ":s3";
    const std::string userpwd = creds.id + ":" + creds.secret;
    // The header list is not copied by libcurl, so it must live until the transfer is over and is
    // freed only after curl_easy_perform. The strings set as options are copied.
    if (sign) {
      curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
      curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
      headers = curl_slist_append(headers, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
      if (!creds.token.empty()) {
        headers = curl_slist_append(headers, ("x-amz-security-token: " + creds.token).c_str());
      }
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    ++requestCount;
    // A range counts by what it asks for, on each attempt and even if less arrives. The size of a
    // whole object is unknown here, so it is added after a successful transfer.
    bytesRequested += whole ? 0 : asked;
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // onBody ended this transfer itself once it had all the wanted bytes, which libcurl reports as
    // a write error.
    if (code == CURLE_WRITE_ERROR && t.complete) code = CURLE_OK;
    if (whole && code == CURLE_OK) bytesRequested += t.body.size();
    // Callers that pass size start at offset 0, where a 416 can only mean there are no bytes.
    // Without size, a 416 goes on to the failure below.
    if (code == CURLE_HTTP_RETURNED_ERROR && status == 416 && size != nullptr) {
      *size = 0;  // an empty object has no first byte to give
      return {};
    }
    if (code == CURLE_OK) {
      // onBody placed the bytes of a 206 as if they began at offset, so the answer is usable only
      // if Content-Range confirms it. A mismatch fails without a retry.
      if (!whole && status == 206) {
        std::uint64_t first = 0;
        std::int64_t total = -1;
        if (!parseContentRange(t.contentRange, first, total) || first != offset) {
          throw Failure("cannot read " + url + ": the server answered bytes " + range +
                        " with bytes \"" + t.contentRange + "\"");
        }
        if (size != nullptr) *size = total;
      } else if (size != nullptr) {
        // A full answer to a ranged request: its Content-Length is the object's size, or -1 when
        // the server sent none.
        curl_off_t contentLength = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
        *size = whole ? static_cast<std::int64_t>(t.body.size()) : contentLength;
      }
      // A short answer is the object's end, which only a request reaching past it meets.
      if (whole) return std::move(t.body);
      // Counts the bytes in out and tail together, so it can exceed length.
      if (got != nullptr) *got = t.filled;
      // Only when the bytes went into own (out was not the caller's).
      if (!own.empty()) own.resize(std::min(t.filled, length));
      return own;
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) {
      lastProblem = "HTTP status " + std::to_string(status) + statusText(status);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      // The stall has already cost the full timeout, so it is not retried.
      throw Failure("cannot read " + url + ": no answer for " + std::to_string(s.timeoutSeconds) +
                    " s (--url-timeout or " + TIMEOUT_VARIABLE + " sets how long to wait)");
    } else {
      lastProblem = curl_easy_strerror(code);
    }
    if (!worthRetrying(code, status)) throw Failure("cannot read " + url + ": " + lastProblem);
    // attempt starts at 0, so retries = 2 allows three attempts and the message says "(3
    // attempts)".
    if (attempt >= s.retries) {
      throw Failure("cannot read " + url + ": " + lastProblem + " (" + std::to_string(attempt + 1) +
                    (attempt == 0 ? " attempt)" : " attempts)"));
    }
  }
}

}  // namespace

long parseCount(const std::string& text) {
  // Nine digits at most, so that the value fits a 32-bit long. Signs and spaces are refused too;
  // -1 marks all of these, since 0 is a valid count.
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  }
  return std::strtol(text.c_str(), nullptr, 10);
}

// A bad value leaves the default in place and describes itself in problem, which is untouched when
// all is well. If both variables are bad, the message about the retries replaces the one about the
// timeout.
Settings environmentSettings(std::string& problem) {
  Settings s;
  s.s3Endpoint = environment(S3_ENDPOINT_VARIABLE);
  const std::string timeout = environment(TIMEOUT_VARIABLE);
  if (!timeout.empty()) {
    const long t = parseCount(timeout);
    if (t > 0) {
      s.timeoutSeconds = t;
    } else {
      problem = std::string(TIMEOUT_VARIABLE) + " is not a number of seconds above 0: " + timeout;
    }
  }
  const std::string retries = environment(RETRIES_VARIABLE);
  if (!retries.empty()) {
    const long r = parseCount(retries);
    if (r >= 0) {
      s.retries = r;
    } else {
      problem = std::string(RETRIES_VARIABLE) + " is not a count of retries: " + retries;
    }
  }
  return s;
}

// From the first call on, settings() returns these and no longer looks at the environment.
void configure(const Settings& settings) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  current = settings;
  configured = true;
}

Settings settings() {
  {
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (configured) return current;
  }
  // Read anew each time: a process that never configures (the Python module) follows its
  // environment as it changes.
  std::string ignored;
  return environmentSettings(ignored);
}

bool isUrl(const std::string& name) {
  if (!startsWith(name, "http://") && !startsWith(name, "https://") && !startsWith(name, "s3://")) {
    return false;
  }
  struct stat info;
  // A local file of that very name wins over the URL. lstat does not follow links, so a dangling
  // symbolic link counts as a file as well.
  return lstat(name.c_str(), &info) != 0;
}

std::string httpUrl(const std::string& name) {
  if (!startsWith(name, "s3://")) return name;
  const std::string rest = name.substr(5);
  const std::string::size_type slash = rest.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size()) {
    throw std::invalid_argument("not an S3 URL (s3://BUCKET/KEY): " + name);
  }
  const std::string bucket = rest.substr(0, slash);
  const std::string key = encodeKey(rest.substr(slash + 1));
  std::string endpoint = settings().s3Endpoint;
  if (!endpoint.empty()) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    // A custom endpoint gets the bucket in the path, not in the host name, so it needs no DNS
    // entry per bucket.
    return endpoint + "/" + bucket + "/" + key;
  }
  // A bucket name with dots does not match the endpoint's certificate as a host name.
  const std::string r = region();
  const std::string host = r == "us-east-1" ? "s3.amazonaws.com" : "s3." + r + ".amazonaws.com";
  if (bucket.find('.') != std::string::npos) return "https://" + host + "/" + bucket + "/" + key;
  return "https://" + bucket + "." + host + "/" + key;
}

std::vector<unsigned char> readWhole(const std::string& name) {
  if (std::shared_ptr<Object> object = objects::find(name)) {
    // The lock covers the copy made by the return. An object held only in blocks falls through to
    // a request for all of it.
    std::lock_guard<std::mutex> lock(object->mutex);
    if (object->haveWhole) return object->whole;
  }
  try {
    return get(name, true, 0, 0);
  } catch (const Failure& e) {
    objects::fail(name, e.what());
    throw;
  }
}

std::vector<unsigned char> readRange(const std::string& name, std::uint64_t offset,
                                     std::uint64_t length) {
  if (length == 0) return {};
  // Once an object's requests have failed for good, reads of it fail at once: a run ends with
  // the failure, without the library's further reads waiting out their retries.
  const std::string failed = objects::failure(name);
  if (!failed.empty()) throw Failure(failed);
  try {
    return get(name, false, offset, length);
  } catch (const Failure& e) {
    objects::fail(name, e.what());
    throw;
  }
}

// The size of tail on entry says how many bytes past length are wanted too. The result counts
// both: with length 100 and a tail of 20 it can be 120, and less when the object ends sooner.
std::uint64_t readRangeInto(const std::string& name, std::uint64_t offset, std::uint64_t length,
                            unsigned char* out, std::vector<unsigned char>* tail) {
  if (length == 0) return 0;
  const std::string failed = objects::failure(name);
  if (!failed.empty()) throw Failure(failed);
  try {
    std::uint64_t got = 0;
    get(name, false, offset, length, nullptr, out, &got, tail);
    return got;
  } catch (const Failure& e) {
    objects::fail(name, e.what());
    throw;
  }
}

std::uint64_t objectSize(const std::string& name) {
  // A held object already knows its size, so no request is made. Otherwise one byte is asked for,
  // since the answer's headers carry the total.
  if (std::shared_ptr<Object> object = objects::find(name)) return object->size;
  std::int64_t size = -1;
  get(name, false, 0, 1, &size);
  if (size < 0) throw Failure("cannot read " + name + ": the server does not tell its size");
  return static_cast<std::uint64_t>(size);
}

// The first request of an object: its first block, or all of it.
std::shared_ptr<Object> fetchFirst(const std::string& name, bool whole) {
  // No lock is needed while filling it: no other thread can see the object until the caller
  // registers it.
  auto object = std::make_shared<Object>();
  object->name = name;
  try {
    if (whole) {
      object->whole = get(name, true, 0, 0);
      object->haveWhole = true;
      object->size = object->whole.size();
      return object;
    }
    std::int64_t size = -1;
    std::vector<unsigned char> first = get(name, false, 0, Object::BLOCK, &size);
    if (size < 0) {
      // No size told (a server without ranges that sends no length): the whole object, then.
      object->whole = get(name, true, 0, 0);
      object->haveWhole = true;
      object->size = object->whole.size();
      return object;
    }
    object->size = static_cast<std::uint64_t>(size);
    // The first block already holds everything, so it is kept as the whole object and later reads
    // of the whole need no request. An empty object ends here too, with size 0.
    if (object->size <= Object::BLOCK) {
      first.resize(object->size);
      object->whole = std::move(first);
      object->haveWhole = true;
    } else {
      object->blocks[0] = std::move(first);
    }
    return object;
  } catch (const Failure& e) {
    objects::fail(name, e.what());
    throw;
  }
}

Input::Input(const std::string& name, bool whole) {
  if (!isUrl(name)) return;
  try {
    // Called only for its exception: a malformed s3 name is reported through problem_ before any
    // request is made.
    httpUrl(name);
    objects::hold(name, fetchFirst(name, whole));
    // Set last, so that the destructor releases only what hold() registered. After a failure, or
    // for a name that is no URL, url_ stays empty.
    url_ = name;
  } catch (const std::exception& e) {
    problem_ = e.what();
  }
}

Input::~Input() {
  if (!url_.empty()) objects::release(url_);
}

Lend::Lend(const std::string& name, std::uint64_t offset, const unsigned char* data,
           std::size_t size)
    : url_(name), data_(data) {
  // Does nothing when the object is not registered. The memory is listed by its address and not
  // copied, so it must stay valid and unchanged for as long as this Lend lives.
  if (std::shared_ptr<Object> object = objects::find(url_)) {
    std::lock_guard<std::mutex> lock(object->mutex);
    object->lent.push_back({offset, data, size});
  }
}

Lend::~Lend() {
  // Looked up again by name, since the object may have been released in the meantime. The shared
  // pointer keeps it alive until the lock inside has been let go.
  if (std::shared_ptr<Object> object = objects::find(url_)) {
    std::lock_guard<std::mutex> lock(object->mutex);
    // Entries are matched by the address of their data alone, not by offset or size.
    auto& lent = object->lent;
    lent.erase(std::remove_if(lent.begin(), lent.end(),
                              [&](const Object::Lent& l) { return l.data == data_; }),
               lent.end());
  }
}

std::string failureOf(const std::string& name) { return objects::failure(name); }

// The two totals are loaded one after the other, so with requests under way they may belong to
// slightly different moments.
Counts counts() { return {requestCount.load(), bytesRequested.load()}; }

}  // namespace remote
