// The value texts of the records: floats that read back as the same double and as floats,
// strings as the JSON library writes them (bytes that are not UTF-8 replaced alike).
#include "XtceText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace {

std::string floatText(double v) {
  char room[32];
  return std::string(room, xtce::writeFloat(room, v));
}

std::string stringText(const std::string& bytes, xtce::Charset charset = xtce::Charset::Utf8) {
  std::string room(2 + 6 * bytes.size(), '\0');
  char* end = xtce::writeString(&room[0], reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                bytes.size(), charset);
  room.resize(static_cast<std::size_t>(end - room.data()));
  return room;
}

TEST(XtceText, FloatsAreShortestWithAFractionOrAnExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {3.0, "3.0"},
      {1e20, "1e+20"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {-2.5e-7, "-2.5e-07"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "\"NaN\""},
      {std::numeric_limits<double>::infinity(), "\"Infinity\""},
      {-std::numeric_limits<double>::infinity(), "\"-Infinity\""},
  };
  for (const auto& c : cases) EXPECT_EQ(floatText(c.value), c.text);
}

TEST(XtceText, FloatsReadBackAsTheSameDouble) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, 8);
    if (!std::isfinite(v)) continue;
    const std::string t = floatText(v);
    ASSERT_NE(t.find_first_of(".e"), std::string::npos) << t;
    ASSERT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
  }
}

TEST(XtceText, StringsAreEscapedAsTheJsonLibraryEscapesThem) {
  const std::string cases[] = {
      "plain",
      std::string("\0\x01\x1f\x7f", 4),
      "\"\\/\b\f\n\r\t",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",  // two, three and four bytes
      "\xff",
      "\xc3",              // a sequence cut short at the end
      "\xc3(",             // and before a byte that is not a continuation
      "\xe2\x82(",         //
      "\xc0\xaf",          // overlong
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\x80\x80",          // continuations alone
      "a\xf0\x9f\x98",     // four bytes cut short
  };
  for (const std::string& c : cases) {
    EXPECT_EQ(stringText(c),
              nlohmann::json(c).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << nlohmann::json(c).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

TEST(XtceText, Latin1AndAsciiBecomeUtf8) {
  EXPECT_EQ(stringText("caf\xe9", xtce::Charset::Latin1), "\"caf\xc3\xa9\"");
  EXPECT_EQ(stringText("caf\xe9", xtce::Charset::Ascii), "\"caf\xef\xbf\xbd\"");
}

// The code points of a text are those of the JSON string writeString makes of it.
TEST(XtceText, CodePointsAreThoseOfTheJsonText) {
  const std::string cases[] = {"plain",
                               "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                               "\xff",
                               "\xc3(",
                               "\xe2\x82(",
                               "\xc0\xaf",
                               "\xed\xa0\x80",
                               "\xf4\x90\x80\x80",
                               "\x80\x80",
                               "a\xf0\x9f\x98",
                               std::string("\0x", 2)};
  for (const xtce::Charset charset :
       {xtce::Charset::Utf8, xtce::Charset::Ascii, xtce::Charset::Latin1}) {
    for (const std::string& c : cases) {
      std::u32string points(c.size(), U'\0');
      const char32_t* end = xtce::writeCodePoints(
          &points[0], reinterpret_cast<const std::uint8_t*>(c.data()), c.size(), charset);
      points.resize(static_cast<std::size_t>(end - points.data()));
      const std::string json = stringText(c, charset);
      // The JSON text's UTF-8, which the JSON library has checked, as code points.
      std::u32string decoded;
      const std::string utf8 = nlohmann::json::parse(json).get<std::string>();
      for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        char32_t cp = n == 1 ? b : b & (0x7f >> n);
        for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (utf8[i + k] & 0x3f);
        decoded += cp;
        i += n;
      }
      EXPECT_EQ(points, decoded) << json;
    }
  }
}

TEST(XtceText, BinaryIsLowercaseHex) {
  const std::uint8_t bytes[] = {0x00, 0xab, 0xff, 0x10};
  char room[16];
  EXPECT_EQ(std::string(room, xtce::writeHex(room, bytes, 4)), "\"00abff10\"");
}

}  // namespace
