// The decoder against the figures another XTCE decoder recorded for real streams: for each
// case the count of packets, of those no container decodes, and the SHA-256 of a canonical
// encoding of every packet's values. The two encodings are rebuilt here from the decoder's
// values:
//
// json-0x1e: each packet a JSON object {"NAME": [raw, eng], ...} with its keys sorted, no
// spaces and non-ASCII escaped; integers and booleans as JSON numbers and literals, strings as
// JSON strings, a float as {"f": its hexadecimal form as Python's float.hex() writes it},
// bytes as {"b": lowercase hex}; a packet no container decodes as {"__unrecognized__":true};
// each followed by one byte 0x1E.
//
// length-prefixed: blob(x) is the decimal length of x, ':' and x; a value is n (none), B0 or
// B1, i blob(decimal), f and the 16 hex digits of the double's bits, s blob(UTF-8 text) or b
// blob(bytes); a packet is blob(name) value(raw) value(eng) for each parameter in name order,
// or '!' when no container decodes it; the digest is over blob(packet) for each packet, and
// a window's digest over those of its 256 packets.
//
// What the figures take a value to be: an integer encoding gives an integer raw value, a float
// encoding a float (a 32-bit one widened); the engineering value of a float type is a float
// whatever its encoding; an enumeration's is its label; a string's raw and engineering values
// are its text.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "XtceDecoder.h"
#include "XtceDefinition.h"

namespace {

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

// A double as Python's float.hex() writes it: 0x1.<13 hex digits>p<exponent>.
std::string floatHex(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  const bool negative = bits >> 63;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t(1) << 52) - 1);
  std::string out = negative ? "-" : "";
  if (biased == 0 && fraction == 0) return out + "0x0.0p+0";
  char text[64];
  const int exponent = biased == 0 ? -1022 : biased - 1023;
  std::snprintf(text, sizeof text, "0x%d.%013llxp%+d", biased == 0 ? 0 : 1,
                static_cast<unsigned long long>(fraction), exponent);
  return out + text;
}

// Python's json.dumps(..., ensure_ascii=True) of text (UTF-8 in, every code point above 0x7f
// as \uXXXX, those above 0xffff as a surrogate pair).
std::string pythonJsonString(const std::string& utf8) {
  std::string out = "\"";
  char text[16];
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xf0) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0xe0) {
      cp = c & 0x0f;
      n = 3;
    } else if (c >= 0xc0) {
      cp = c & 0x1f;
      n = 2;
    }
    for (std::size_t k = 1; k < n; ++k)
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    i += n;
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || (cp > 0x7e && cp < 0x10000)) {
      std::snprintf(text, sizeof text, "\\u%04x", cp);
      out += text;
    } else if (cp >= 0x10000) {
      const std::uint32_t v = cp - 0x10000;
      std::snprintf(text, sizeof text, "\\u%04x\\u%04x", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
      out += text;
    } else {
      out += static_cast<char>(cp);
    }
  }
  return out + "\"";
}

std::string hexOf(const std::uint8_t* b, std::size_t n) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 15];
  }
  return out;
}

// One side of a value as the canonical encodings see it.
struct Canonical {
  enum Type { Int, Unsigned, Float, Bool, Text, Bytes, None } type = None;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string s;
};

Canonical canonical(const xtce::Parameter& p, const xtce::Value& v, bool eng) {
  Canonical c;
  const xtce::Value::Number& n = eng ? v.eng : v.raw;
  switch (eng ? p.eng : p.raw) {
    case xtce::Kind::Unsigned:
      c.type = Canonical::Unsigned;
      c.u = n.u;
      break;
    case xtce::Kind::Signed:
      c.type = Canonical::Int;
      c.i = n.i;
      break;
    case xtce::Kind::Float:
      c.type = Canonical::Float;
      c.f = n.f;
      break;
    case xtce::Kind::Boolean:
      c.type = Canonical::Bool;
      c.u = n.u;
      break;
    case xtce::Kind::Label:
      if (n.i >= 0) {
        c.type = Canonical::Text;
        c.s = p.labels[static_cast<std::size_t>(n.i)].text;
      } else if (p.raw == xtce::Kind::Unsigned) {
        c.type = Canonical::Unsigned;
        c.u = v.raw.u;
      } else {
        c.type = Canonical::Int;
        c.i = v.raw.i;
      }
      break;
    case xtce::Kind::String:
      c.type = Canonical::Text;
      c.s.assign(reinterpret_cast<const char*>(v.bytes), v.size);
      break;
    case xtce::Kind::Binary:
      c.type = Canonical::Bytes;
      c.s.assign(reinterpret_cast<const char*>(v.bytes), v.size);
      break;
  }
  return c;
}

std::string json1e(const Canonical& c) {
  switch (c.type) {
    case Canonical::Int:
      return std::to_string(c.i);
    case Canonical::Unsigned:
      return std::to_string(c.u);
    case Canonical::Float:
      return "{\"f\":\"" + floatHex(c.f) + "\"}";
    case Canonical::Bool:
      return c.u ? "true" : "false";
    case Canonical::Text:
      return pythonJsonString(c.s);
    case Canonical::Bytes:
      return "{\"b\":\"" + hexOf(reinterpret_cast<const std::uint8_t*>(c.s.data()), c.s.size()) +
             "\"}";
    case Canonical::None:
      break;
  }
  return "null";
}

std::string blob(const std::string& x) { return std::to_string(x.size()) + ":" + x; }

std::string lengthPrefixed(const Canonical& c) {
  switch (c.type) {
    case Canonical::Int:
      return "i" + blob(std::to_string(c.i));
    case Canonical::Unsigned:
      return "i" + blob(std::to_string(c.u));
    case Canonical::Float: {
      std::uint64_t bits;
      std::memcpy(&bits, &c.f, 8);
      char text[20];
      std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
      return std::string("f") + text;
    }
    case Canonical::Bool:
      return c.u ? "B1" : "B0";
    case Canonical::Text:
      return "s" + blob(c.s);
    case Canonical::Bytes:
      return "b" + blob(c.s);
    case Canonical::None:
      break;
  }
  return "n";
}

enum class Form { Json1e, LengthPrefixed };

struct Golden {
  const char* name;
  const char* definition;
  const char* stream;
  const char* root;  // nullptr: the decoder's default
  std::size_t skipBytes;
  std::size_t packets;
  std::size_t unrecognized;
  Form form;
  const char* digest;
  // length-prefixed: the digests of each window of 256 packets, the last one shorter.
  std::vector<const char*> windows = {};
};

void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }

// The other decoder's figures (its goldens: packet_count, unrecognized_count, digest_sha256,
// window_digests).
const Golden kGoldens[] = {
    {"jpss_geolocation", "jpss/jpss1_geolocation_xtce_v1.xml", APID11_STREAM, nullptr, 0, 7200, 0,
     Form::Json1e, "bbff9fa87b90a238015a8242765b405e11529728f7e4b20af663b20ad909a593"},
    {"jpss_contrived_inheritance", "jpss/contrived_inheritance_structure.xml", APID11_STREAM,
     nullptr, 0, 7200, 0, Form::Json1e,
     "bbff9fa87b90a238015a8242765b405e11529728f7e4b20af663b20ad909a593"},
    {"ctim", "ctim/ctim_xtce_v1.xml", XTCE_DATA "/ctim/ccsds_2021_155_14_39_51",
     "CCSDSTelemetryPacket", 0, 1499, 0, Form::Json1e,
     "ab7958f949698ae831c6da5ff1a0509788e2114ab773250e7b7ce61a2a27dd5b"},
    {"suda", "suda/suda_combined_science_definition.xml",
     XTCE_DATA "/suda/sciData_2022_130_17_41_53.spl", nullptr, 4, 13, 0, Form::Json1e,
     "82939f40e529e555a76b45b65809b46ab745c879e86972b6000ee434b645133d"},
    {"idex", "suda/suda_combined_science_definition.xml",
     XTCE_DATA "/idex/sciData_2023_052_14_45_05", nullptr, 0, 78, 0, Form::Json1e,
     "532359bb86c5c16d35b24086f3f7b0a0b2c9c533ce2b653dbe1a76ca7b455789"},
    {"jpss_definition_over_ctim_stream",
     "jpss/jpss1_geolocation_xtce_v1.xml",
     XTCE_DATA "/ctim/ccsds_2021_155_14_39_51",
     nullptr,
     0,
     1499,
     1499,
     Form::LengthPrefixed,
     "cfc14eea84053186dc4e72ade9a23e96fe3ac95e23980a4f195895f360df2b9a",
     {"c0c1de099c2c4375aaaf4103fcda97d8ba44c22481ce13161cd5f0da80ac5eb7",
      "c0c1de099c2c4375aaaf4103fcda97d8ba44c22481ce13161cd5f0da80ac5eb7",
      "c0c1de099c2c4375aaaf4103fcda97d8ba44c22481ce13161cd5f0da80ac5eb7",
      "c0c1de099c2c4375aaaf4103fcda97d8ba44c22481ce13161cd5f0da80ac5eb7",
      "c0c1de099c2c4375aaaf4103fcda97d8ba44c22481ce13161cd5f0da80ac5eb7",
      "b985c373fc2355596128b595043c6bfd82fa166e10bef22d85e4507aa74315ad"}},
};

class XtceGolden : public testing::TestWithParam<Golden> {};

TEST_P(XtceGolden, ReproducesThePeersDigest) {
  const Golden& g = GetParam();
  const xtce::Definition def = xtce::Definition::load(std::string(XTCE_DATA "/") + g.definition);
  xtce::Decoder decoder(def, g.root ? g.root : "CCSDSPacket");
  const std::vector<std::uint8_t> stream = testsupport::readFile(g.stream);

  std::string all, window;
  std::vector<std::string> windows;
  std::size_t packets = 0, unrecognized = 0;
  // The stream walked by the primary header's length.
  std::size_t at = 0;
  while (at + g.skipBytes + 6 <= stream.size()) {
    const std::uint8_t* p = stream.data() + at + g.skipBytes;
    const std::size_t size = static_cast<std::size_t>((p[4] << 8 | p[5]) + 7);
    ASSERT_LE(at + g.skipBytes + size, stream.size()) << "a packet cut short at " << at;
    at += g.skipBytes + size;
    ++packets;
    const xtce::Result& r = decoder.decode(p, size);
    std::map<std::string, std::pair<Canonical, Canonical>> values;
    if (r.decoded()) {
      const std::vector<xtce::Column>& columns = decoder.columns(r.leaf);
      ASSERT_EQ(columns.size(), r.columns);
      for (std::size_t k = 0; k < columns.size(); ++k) {
        if (!r.row[k].present) continue;
        const xtce::Parameter& param = def.parameters()[columns[k].parameter];
        values[param.name] = {canonical(param, r.row[k], false), canonical(param, r.row[k], true)};
      }
    } else {
      ++unrecognized;
    }
    std::string packet;
    if (g.form == Form::Json1e) {
      if (!r.decoded()) {
        packet = "{\"__unrecognized__\":true}";
      } else {
        packet = "{";
        for (const auto& [name, value] : values) {
          if (packet.size() > 1) packet += ',';
          packet += pythonJsonString(name) + ":[" + json1e(value.first) + "," +
                    json1e(value.second) + "]";
        }
        packet += "}";
      }
      all += packet + '\x1e';
    } else {
      if (!r.decoded()) {
        packet = "!";
      } else {
        for (const auto& [name, value] : values) {
          packet += blob(name) + lengthPrefixed(value.first) + lengthPrefixed(value.second);
        }
      }
      all += blob(packet);
      window += blob(packet);
      if (packets % 256 == 0) {
        windows.push_back(sha256(window));
        window.clear();
      }
    }
  }
  if (!window.empty()) windows.push_back(sha256(window));
  EXPECT_EQ(windows, std::vector<std::string>(g.windows.begin(), g.windows.end()));
  EXPECT_EQ(at, stream.size()) << "bytes left after the last whole packet";
  EXPECT_EQ(packets, g.packets);
  EXPECT_EQ(unrecognized, g.unrecognized);
  EXPECT_EQ(sha256(all), g.digest);
}

INSTANTIATE_TEST_SUITE_P(PeerFigures, XtceGolden, testing::ValuesIn(kGoldens),
                         [](const testing::TestParamInfo<Golden>& param) {
                           return std::string(param.param.name);
                         });

TEST(XtceGoldenEncoding, FloatHexIsPythons) {
  // Python: (3.0).hex(), (-0.0).hex(), (0.1).hex(), (5e-324).hex(), (1e300).hex()
  EXPECT_EQ(floatHex(3.0), "0x1.8000000000000p+1");
  EXPECT_EQ(floatHex(-0.0), "-0x0.0p+0");
  EXPECT_EQ(floatHex(0.1), "0x1.999999999999ap-4");
  EXPECT_EQ(floatHex(5e-324), "0x0.0000000000001p-1022");
  EXPECT_EQ(floatHex(1e300), "0x1.7e43c8800759cp+996");
}

}  // namespace
