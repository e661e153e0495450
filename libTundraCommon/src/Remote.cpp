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
const char* const MIN_RATE_VARIABLE = "GRANEX_URL_MIN_RATE";

namespace {

std::mutex settingsMutex;
bool configured = false;
Settings current;
// The settings of a ThreadSettings of this thread, innermost first.
thread_local const Settings* threadSettings = nullptr;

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
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl = curl_easy_init();
  }
  ~Easy() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  // A handle without the old one's connections: a connection that brought a malformed answer
  // may still hold the rest of it, which would be read as the start of the next.
  void renew() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    curl = curl_easy_init();
  }
};

Easy& threadEasy() {
  thread_local Easy easy;
  return easy;
}

using Clock = std::chrono::steady_clock;

// "bytes FIRST-LAST/TOTAL", TOTAL digits or "*": digits only, nothing after.
bool parseContentRange(const std::string& text, std::uint64_t& first, std::uint64_t& last,
                       std::string& total) {
  const auto digits = [&](std::string::size_type from, std::string::size_type to) {
    if (from >= to || to - from > 19) return false;
    for (std::string::size_type i = from; i < to; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
  };
  if (!startsWith(text, "bytes ")) return false;
  const std::string::size_type dash = text.find('-', 6), slash = text.find('/', 6);
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return false;
  if (!digits(6, dash) || !digits(dash + 1, slash)) return false;
  total = text.substr(slash + 1);
  if (total != "*" && !digits(slash + 1, text.size())) return false;
  first = std::strtoull(text.c_str() + 6, nullptr, 10);
  last = std::strtoull(text.c_str() + dash + 1, nullptr, 10);
  return true;
}

// "the server sent bytes A-B of C, not X-Y": what an answer brought against what was asked
// for (bytes X to Y, Y included).
std::string heldText(std::uint64_t first, std::uint64_t count, const std::string& total,
                     std::uint64_t wantFirst, std::uint64_t wantEnd) {
  const std::string sent =
      count == 0 ? "no bytes"
                 : "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1);
  return "the server sent " + sent + " of " + total + ", not " + std::to_string(wantFirst) + "-" +
         std::to_string(wantEnd - 1);
}

// One attempt of a request: what it asks for, the answer's headers as they are checked, and
// its bytes, a whole object into body, a range into out (length bytes) and tail (the bytes
// after them, as many as it holds).
struct Transfer {
  bool ranged = false;
  std::uint64_t offset = 0;  // the first byte wanted
  std::uint64_t length = 0;  // bytes wanted into out
  std::uint64_t asked = 0;   // bytes wanted in all (out and tail)
  unsigned char* out = nullptr;
  std::vector<unsigned char>* tail = nullptr;
  std::int64_t knownSize = -1;  // the object's size, when an earlier answer told it
  std::uint64_t wholeLimit = 0;
  long minRate = 0;
  long graceSeconds = 0;    // how far a request may fall behind minRate
  Clock::time_point start;  // of the request's first attempt, the waits between left out

  // The headers of the answer's last response (a redirect's are replaced by its target's).
  long status = 0;
  std::string contentRange;
  std::string location;
  std::int64_t contentLength = -1;
  bool chunked = false;
  bool headersEnded = false;    // those of a 2xx answer, checked
  std::uint64_t base = 0;       // the object's byte that the body begins with
  std::int64_t bodyBytes = -1;  // the bytes the body must bring, when its headers tell them
  std::int64_t size = -1;       // the object's size, when known
  std::string total = "*";      // the same as the answer writes it

  Bytes body;                  // a whole object
  std::uint64_t filled = 0;    // bytes of out and tail written
  std::uint64_t seen = 0;      // bytes of the body
  std::uint64_t received = 0;  // every byte of the request's answers, their headers included
  bool complete = false;       // the bytes wanted are in, and the transfer was ended there
  // Why the transfer was ended before its end, and whether another attempt may do better.
  std::string refusal;
  bool retryRefusal = false;
  bool tooSlow = false;

  // The end of the bytes wanted, up to the object's end.
  std::uint64_t wantEnd() const {
    const std::uint64_t end = offset + asked;
    if (size < 0) return end;
    return std::max(offset, std::min(end, static_cast<std::uint64_t>(size)));
  }
  std::string range() const {
    return std::to_string(offset) + "-" + std::to_string(offset + asked - 1);
  }
  std::size_t refuse(const std::string& why, bool retry) {
    refusal = why;
    retryRefusal = retry;
    return 0;
  }
  bool headersDone();
  std::string bodyProblem() const;
};

// At the end of a 2xx answer's headers: whether its body is what was asked for; refused
// otherwise. A 206 must hold exactly the bytes wanted (up to the object's end), a 200 all of
// the object from its first byte, and either agree with the size already known.
bool Transfer::headersDone() {
  headersEnded = true;
  if (status == 206) {
    std::uint64_t first = 0, last = 0;
    if (!ranged || !parseContentRange(contentRange, first, last, total)) {
      refuse("the server answered bytes " + (ranged ? range() : std::string("all")) +
                 " with bytes \"" + contentRange + "\"",
             true);
      return false;
    }
    const std::int64_t told = total == "*" ? -1 : std::strtoll(total.c_str(), nullptr, 10);
    size = knownSize >= 0 ? knownSize : told;
    const std::uint64_t count =
        contentLength >= 0 ? static_cast<std::uint64_t>(contentLength) : last - first + 1;
    if ((told >= 0 && told != size) || first != offset || last < first || last + 1 != wantEnd() ||
        count != last - first + 1) {
      refuse(heldText(first, count, total, offset, wantEnd()), true);
      return false;
    }
    base = offset;
    bodyBytes = static_cast<std::int64_t>(count);
    return true;
  }
  base = 0;
  if (contentLength >= 0 && knownSize >= 0 && contentLength != knownSize) {
    const std::string told = std::to_string(contentLength);
    refuse(heldText(0, static_cast<std::uint64_t>(contentLength), told, ranged ? offset : 0,
                    ranged ? offset + asked : static_cast<std::uint64_t>(knownSize)),
           true);
    return false;
  }
  size = contentLength >= 0 ? contentLength : knownSize;
  bodyBytes = size;
  if (size >= 0) total = std::to_string(size);
  if (!ranged && size >= 0 && static_cast<std::uint64_t>(size) > wholeLimit) {
    refuse("the object has " + total + " bytes, more than the " + std::to_string(wholeLimit) +
               " bytes an object read whole may have",
           false);
    return false;
  }
  return true;
}

// At the end of a body that went to its end: "" when it brought what its headers told and
// what was wanted, what it brought otherwise.
std::string Transfer::bodyProblem() const {
  if (complete) return "";
  if (status == 206 && seen != static_cast<std::uint64_t>(bodyBytes)) {
    return heldText(base, seen, total, offset, wantEnd());
  }
  if (status != 206 && size >= 0 && seen != static_cast<std::uint64_t>(size)) {
    return heldText(0, seen, total, ranged ? offset : 0,
                    ranged ? wantEnd() : static_cast<std::uint64_t>(size));
  }
  return "";
}

// Every byte of a URL input passes here. Benchmark: make bench (url_bench.py).
size_t onBody(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.received += n;
  if (!t.headersEnded) return 0;  // a body no checked headers describe
  const std::uint64_t start = t.seen, end = t.seen + n;
  t.seen = end;
  if (t.bodyBytes >= 0 && end > static_cast<std::uint64_t>(t.bodyBytes)) {
    // More than its headers told: a chunked body that goes on.
    return t.refuse(heldText(t.base, end, t.total, t.ranged ? t.offset : 0,
                             t.ranged ? t.wantEnd() : static_cast<std::uint64_t>(t.bodyBytes)),
                    true);
  }
  if (!t.ranged) {
    if (end > t.wholeLimit) {
      return t.refuse("the server sent more than the " + std::to_string(t.wholeLimit) +
                          " bytes an object read whole may have",
                      false);
    }
    t.body.append(reinterpret_cast<const unsigned char*>(data), n);
    return n;
  }
  // The body holds the object's bytes from base on; those wanted are kept (a 200 to a ranged
  // request is the whole object).
  const std::uint64_t wantedEnd = t.offset + t.asked;
  const std::uint64_t from = std::max(t.base + start, t.offset);
  const std::uint64_t to = std::min(t.base + end, wantedEnd);
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t pos = at - t.offset;
    const std::uint64_t k = pos < t.length ? std::min(to - at, t.length - pos) : to - at;
    unsigned char* into = pos < t.length ? t.out + pos : t.tail->data() + (pos - t.length);
    std::memcpy(into, data + (at - t.base - start), k);
    at += k;
  }
  if (from < to) t.filled = std::max(t.filled, to - t.offset);
  if (t.base + end >= wantedEnd) {
    t.complete = true;
    return t.base + end == wantedEnd ? n : 0;  // 0 ends a transfer that goes on past them
  }
  return n;
}

std::string trimmed(const std::string& s) {
  std::string::size_type from = 0, to = s.size();
  while (from < to && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
  while (to > from && std::isspace(static_cast<unsigned char>(s[to - 1]))) --to;
  return s.substr(from, to - from);
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.received += n;
  const std::string line = trimmed(std::string(data, n));
  if (startsWith(line, "HTTP/")) {
    // A response begins: an interim one, a redirect or the answer itself.
    const std::string::size_type space = line.find(' ');
    t.status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
    t.contentRange.clear();
    t.location.clear();
    t.contentLength = -1;
    t.chunked = false;
    return n;
  }
  if (line.empty()) {
    // The end of a response's headers: an interim one, a redirect the client follows and an
    // error status (which fails the transfer) bring no body to check.
    if (t.status < 200 || t.status >= 400 || (t.status >= 300 && !t.location.empty())) return n;
    if (t.status >= 300) {
      return t.refuse("HTTP status " + std::to_string(t.status) + " without a redirect", false);
    }
    return t.headersDone() ? n : 0;
  }
  const std::string::size_type colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string value = trimmed(line.substr(colon + 1));
  if (name == "content-range") {
    t.contentRange = value;
  } else if (name == "content-length" && !value.empty() && value.size() <= 18 &&
             std::all_of(value.begin(), value.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
    if (!t.chunked) t.contentLength = std::strtoll(value.c_str(), nullptr, 10);
  } else if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) {
    // The chunks, not a length, end the body.
    t.chunked = true;
    t.contentLength = -1;
  } else if (name == "location") {
    t.location = value;
  }
  return n;
}

// Ends a transfer that has fallen more than its grace behind the least rate.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Transfer& t = *static_cast<Transfer*>(user);
  // An answer whose bytes are all in is kept, however long they took.
  const bool whole =
      t.complete || (t.bodyBytes >= 0 && t.seen == static_cast<std::uint64_t>(t.bodyBytes));
  if (t.minRate <= 0 || whole) return 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - t.start).count();
  const double behind = seconds - static_cast<double>(t.graceSeconds);
  if (behind > 0 && static_cast<double>(t.received) < behind * static_cast<double>(t.minRate)) {
    t.tooSlow = true;
    return 1;
  }
  return 0;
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

// What a request asks for: the whole object, or length bytes from offset into out (and, when
// tail is given, the tail->size() bytes after them into tail).
struct Request {
  bool whole = false;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  unsigned char* out = nullptr;
  std::vector<unsigned char>* tail = nullptr;
  bool sizeWanted = false;  // a 416 then tells an empty object
};

struct Answer {
  Bytes body;              // the whole object
  std::uint64_t got = 0;   // bytes of out and tail written
  std::int64_t size = -1;  // the object's size, when the answer tells it
};

// One GET with its retries. Throws Failure.
Answer get(const std::string& url, const Request& r) {
  const Settings s = settings();
  const Credentials creds = credentials();
  const bool sign = creds.present() && startsWith(url, "s3://");
  const std::string target = httpUrl(url);
  const std::uint64_t asked = r.length + (r.tail != nullptr ? r.tail->size() : 0);
  const std::string range =
      r.whole ? "" : std::to_string(r.offset) + "-" + std::to_string(r.offset + asked - 1);
  const std::shared_ptr<Object> held = objects::find(url);
  const std::int64_t knownSize = held ? static_cast<std::int64_t>(held->size) : -1;
  // The least rate holds for the request, its retries included: a server that trickles and
  // then breaks the connection gains nothing by it. The waits between attempts are not its.
  Clock::time_point start = Clock::now();
  std::uint64_t earlier = 0;  // bytes the attempts before brought
  for (long attempt = 0;; ++attempt) {
    if (attempt > 0) {
      const std::chrono::milliseconds wait(FIRST_RETRY_DELAY_MS << std::min(attempt - 1, 5L));
      std::this_thread::sleep_for(wait);
      start += wait;
    }
    Easy& easy = threadEasy();
    CURL* curl = easy.curl;
    if (curl == nullptr) throw Failure(url, "the HTTP client cannot start");
    curl_easy_reset(curl);
    Transfer t;
    t.ranged = !r.whole;
    t.offset = r.offset;
    t.length = r.length;
    t.asked = asked;
    t.out = r.out;
    t.tail = r.tail;
    t.knownSize = knownSize;
    t.wholeLimit = s.wholeLimit;
    t.minRate = s.minRate;
    t.graceSeconds = s.timeoutSeconds;
    t.start = start;
    t.received = earlier;
    char errors[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, s.timeoutSeconds);
    // A transfer that stalls is cut; one that goes on too slowly, by onProgress.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, s.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "granex");
    // Granules are megabytes: fewer, larger writes of what arrives.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    if (!r.whole) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    struct curl_slist* headers = nullptr;
    const std::string sigv4 = "aws:amz:" + region() + ":s3";
    const std::string userpwd = creds.id + ":" + creds.secret;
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
    bytesRequested += r.whole ? 0 : asked;
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_WRITE_ERROR && t.complete && t.refusal.empty()) code = CURLE_OK;
    std::string problem;
    bool retry = false;
    if (code == CURLE_OK) {
      problem = t.bodyProblem();
      if (problem.empty()) {
        Answer a;
        a.size = r.whole ? static_cast<std::int64_t>(t.body.size()) : t.size;
        if (r.whole) bytesRequested += t.body.size();
        a.body = std::move(t.body);
        a.got = t.filled;
        return a;
      }
      retry = true;
    } else if (!t.refusal.empty()) {
      problem = t.refusal;
      retry = t.retryRefusal;
    } else if (t.tooSlow) {
      const long seconds =
          static_cast<long>(std::chrono::duration<double>(Clock::now() - t.start).count() + 0.5);
      const std::string attempts =
          attempt == 0 ? "" : " (" + std::to_string(attempt + 1) + " attempts)";
      throw Failure(url, "the server sent " + std::to_string(t.received) + " bytes in " +
                             std::to_string(seconds) + " s" + attempts + ", more than " +
                             std::to_string(s.timeoutSeconds) + " s behind the least rate of " +
                             std::to_string(s.minRate) + " bytes a second (--url-min-rate or " +
                             MIN_RATE_VARIABLE + " sets it)");
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      throw Failure(url, "no answer for " + std::to_string(s.timeoutSeconds) +
                             " s (--url-timeout or " + TIMEOUT_VARIABLE +
                             " sets how long to wait)");
    } else if (code == CURLE_HTTP_RETURNED_ERROR) {
      if (status == 416 && r.sizeWanted) {
        Answer a;
        a.size = 0;  // an empty object has no first byte to give
        return a;
      }
      problem = "HTTP status " + std::to_string(status) + statusText(status);
      retry = worthRetrying(code, status);
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL && !t.location.empty()) {
      const std::string::size_type colon = t.location.find(':');
      problem = "a redirect to a " + t.location.substr(0, colon) + ":// URL is not followed";
    } else if (!t.headersEnded &&
               (code == CURLE_OUT_OF_MEMORY ||
                (code == CURLE_RECV_ERROR && std::strstr(errors, "response headers") != nullptr))) {
      // The client's limits on a header line and on all of them.
      problem = "the server's header is too long";
    } else {
      problem = curl_easy_strerror(code);
      retry = worthRetrying(code, status);
    }
    if (!t.refusal.empty() || code == CURLE_OK) easy.renew();
    earlier = t.received;
    if (!retry) throw Failure(url, problem);
    if (attempt >= s.retries) {
      throw Failure(url, problem + " (" + std::to_string(attempt + 1) +
                             (attempt == 0 ? " attempt)" : " attempts)"));
    }
  }
}

// Runs a request of name, whose failure is kept for the object.
template <typename Call>
auto failureKept(const std::string& name, Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const Failure& e) {
    objects::fail(name, e.reason());
    throw;
  }
}

// The same, for a read in the middle of a run: once the object's requests have failed for
// good, reads of it fail at once, and a run ends with the failure without the library's
// further reads waiting out their retries.
template <typename Call>
auto guarded(const std::string& name, Call call) -> decltype(call()) {
  const std::string failed = objects::failure(name);
  if (!failed.empty()) throw Failure(name, failed);
  return failureKept(name, call);
}

}  // namespace

Failure::Failure(const std::string& name, const std::string& reason)
    : std::runtime_error("cannot read " + shown(name) + ": " + reason),
      url_(shown(name)),
      reason_(reason) {}

void Bytes::append(const unsigned char* data, std::size_t n) {
  while (n > 0) {
    if (pieces_.empty() || pieces_.back().size() == PIECE) pieces_.emplace_back();
    std::vector<unsigned char>& piece = pieces_.back();
    const std::size_t k = std::min(n, PIECE - piece.size());
    // Grown by doubling up to a piece, never past it.
    if (piece.capacity() < piece.size() + k) {
      piece.reserve(std::min(PIECE, std::max(2 * piece.capacity(), piece.size() + k)));
    }
    piece.insert(piece.end(), data, data + k);
    data += k;
    n -= k;
    size_ += k;
  }
}

void Bytes::copy(std::uint64_t at, std::size_t n, unsigned char* out) const {
  while (n > 0) {
    const std::vector<unsigned char>& piece = pieces_[static_cast<std::size_t>(at / PIECE)];
    const std::size_t from = static_cast<std::size_t>(at % PIECE);
    const std::size_t k = std::min(n, piece.size() - from);
    std::memcpy(out, piece.data() + from, k);
    out += k;
    at += k;
    n -= k;
  }
}

void Bytes::moveInto(unsigned char* out) {
  for (std::vector<unsigned char>& piece : pieces_) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
    std::vector<unsigned char>().swap(piece);
  }
  pieces_.clear();
  size_ = 0;
}

long parseCount(const std::string& text) {
  // Nine digits at most, so that the value fits a 32-bit long. Signs and spaces are refused too;
  // -1 marks all of these, since 0 is a valid count.
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  }
  return std::strtol(text.c_str(), nullptr, 10);
}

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
  const std::string rate = environment(MIN_RATE_VARIABLE);
  if (!rate.empty()) {
    const long r = parseCount(rate);
    if (r >= 0) {
      s.minRate = r;
    } else {
      problem = std::string(MIN_RATE_VARIABLE) + " is not a number of bytes a second: " + rate;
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

ThreadSettings::ThreadSettings(const Settings& settings)
    : settings_(settings), outer_(threadSettings) {
  threadSettings = &settings_;
}

ThreadSettings::~ThreadSettings() { threadSettings = outer_; }

Settings settings() {
  if (threadSettings != nullptr) return *threadSettings;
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

std::string shown(const std::string& name) {
  if (!startsWith(name, "http://") && !startsWith(name, "https://")) return name;
  // The user information is what precedes the last '@' of the authority, which ends at the
  // path, the query or the fragment; the password is what follows its first ':'.
  const std::string::size_type authority = name.find("//") + 2;
  const std::string::size_type end = std::min(name.find_first_of("/?#", authority), name.size());
  const std::string::size_type at = name.rfind('@', end - 1);
  if (at == std::string::npos || at < authority) return name;
  const std::string::size_type colon = name.find(':', authority);
  if (colon >= at - 1 || !isUrl(name)) return name;
  return name.substr(0, colon + 1) + "***" + name.substr(at);
}

std::string shownIn(const std::string& text, const std::string& name) {
  const std::string printed = shown(name);
  if (printed == name) return text;
  std::string out;
  std::string::size_type from = 0;
  for (std::string::size_type at; (at = text.find(name, from)) != std::string::npos;) {
    out.append(text, from, at - from);
    out += printed;
    from = at + name.size();
  }
  return out.append(text, from, std::string::npos);
}

std::string shownIn(const std::string& text, const std::vector<std::string>& names) {
  std::string out = text;
  for (const std::string& name : names) out = shownIn(out, name);
  return out;
}

Bytes readWhole(const std::string& name) {
  if (std::shared_ptr<Object> object = objects::find(name)) {
    std::lock_guard<std::mutex> lock(object->mutex);
    if (object->haveWhole) {
      // Handed over: the reader copies them a piece at a time, and they are not held twice.
      object->haveWhole = false;
      Bytes whole = std::move(object->whole);
      object->whole = Bytes();
      return whole;
    }
  }
  return failureKept(name, [&] {
    Request r;
    r.whole = true;
    Answer a = get(name, r);
    return std::move(a.body);
  });
}

std::vector<unsigned char> readRange(const std::string& name, std::uint64_t offset,
                                     std::uint64_t length) {
  if (length == 0) return {};
  return guarded(name, [&] {
    std::vector<unsigned char> bytes(length);
    Request r;
    r.offset = offset;
    r.length = length;
    r.out = bytes.data();
    bytes.resize(std::min(get(name, r).got, length));
    return bytes;
  });
}

std::uint64_t readRangeInto(const std::string& name, std::uint64_t offset, std::uint64_t length,
                            unsigned char* out, std::vector<unsigned char>* tail) {
  if (length == 0) return 0;
  return guarded(name, [&] {
    Request r;
    r.offset = offset;
    r.length = length;
    r.out = out;
    r.tail = tail;
    return get(name, r).got;
  });
}

std::uint64_t objectSize(const std::string& name) {
  if (std::shared_ptr<Object> object = objects::find(name)) return object->size;
  unsigned char first = 0;
  Request r;
  r.length = 1;
  r.out = &first;
  r.sizeWanted = true;
  const std::int64_t size = get(name, r).size;
  if (size < 0) throw Failure(name, "the server does not tell its size");
  return static_cast<std::uint64_t>(size);
}

// The first request of an object: its first block, or all of it.
std::shared_ptr<Object> fetchFirst(const std::string& name, bool whole) {
  auto object = std::make_shared<Object>();
  object->name = name;
  return failureKept(name, [&] {
    Request r;
    r.whole = true;
    if (whole) {
      Answer a = get(name, r);
      object->whole = std::move(a.body);
      object->haveWhole = true;
      object->size = object->whole.size();
      return object;
    }
    std::vector<unsigned char> first(Object::BLOCK);
    Request block;
    block.length = Object::BLOCK;
    block.out = first.data();
    block.sizeWanted = true;
    const Answer a = get(name, block);
    if (a.size < 0) {
      // No size told (a server without ranges that sends no length): the whole object, then.
      Answer all = get(name, r);
      object->whole = std::move(all.body);
      object->haveWhole = true;
      object->size = object->whole.size();
      return object;
    }
    object->size = static_cast<std::uint64_t>(a.size);
    if (object->size <= Object::BLOCK) {
      object->whole.append(first.data(), static_cast<std::size_t>(object->size));
      object->haveWhole = true;
    } else {
      object->blocks[0] = std::move(first);
    }
    return object;
  });
}

Input::Input(const std::string& name, bool whole) {
  if (!isUrl(name)) return;
  try {
    httpUrl(name);
    objects::hold(name, fetchFirst(name, whole));
    url_ = name;
  } catch (const Failure& e) {
    problem_ = e.what();
    reason_ = e.reason();
  } catch (const std::exception& e) {
    problem_ = reason_ = e.what();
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
