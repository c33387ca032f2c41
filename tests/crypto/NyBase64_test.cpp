#include "crypto/NyBase64.h"

#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"

namespace {

std::string Str(const TBytes& b) {
  return std::string(b.begin(), b.end());
}

// RFC 4648, section 10.
const struct {
  const char* plain;
  const char* encoded;
} Rfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// Python: base64.b64encode(bytes(range(256))) and base64.b64encode(Pattern(200)).
constexpr const char* AllBytes =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
    "P0BBQkNERUZH"
    "SElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
    "AgYKDhIWGh4iJiouMjY6P"
    "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
    "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
    "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
constexpr const char* Pattern200 =
    "ByZFZIOiweD/Hj1ce5q52PcWNVRzkrHQ7w4tTGuKqcjnBiVEY4KhwN/+HTxbepm41/"
    "YVNFNykbDP7g0sS2qJqMfmBSRDYoGg"
    "v979HDtaeZi31vUUM1JxkK/"
    "O7QwrSmmIp8blBCNCYYCfvt38GzpZeJe21fQTMlFwj67N7AsqSWiHpsXkAyJBYH+evdz7GjlY"
    "d5a11PMSMVBvjq3M6wopSGeGpcTjAiFAX36dvNv6GThXdpW00/IRME9ujazL6gkoR2aFpMPiASA=";

TEST(NyBase64, Rfc4648Examples) {
  for (const auto& v : Rfc4648) {
    EXPECT_EQ(Str(TBase64::Encode(Bytes(v.plain))), v.encoded) << v.plain;
    EXPECT_EQ(Str(TBase64::Decode(Bytes(v.encoded))), v.plain) << v.encoded;
  }
}

TEST(NyBase64, EveryByteValue) {
  TBytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = Byte(i);
  EXPECT_EQ(Str(TBase64::Encode(all)), AllBytes);
  EXPECT_EQ(TBase64::Decode(Bytes(AllBytes)), all);
  EXPECT_EQ(Str(TBase64::Encode(Pattern(200))), Pattern200);
}

TEST(NyBase64, LineBreaksAndBlanksAreSkipped) {
  std::string text = Pattern200;
  for (const auto& [width, brk] :
       {std::pair<size_t, const char*>{64, "\n"}, {76, "\r\n"}, {4, " "}, {1, "\t"}}) {
    std::string broken;
    for (size_t i = 0; i < text.size(); i += width) broken += text.substr(i, width) + brk;
    EXPECT_EQ(TBase64::Decode(Bytes(broken)), Pattern(200)) << "lines of " << width;
  }
}

TEST(NyBase64, LenientDecoding) {
  const struct {
    std::string text;
    const char* plain;
  } cases[] = {
      {"QQ==", "A"},       // "==" ends a group of one byte
      {"QUI=", "AB"},      // "=" ends a group of two bytes
      {"Zm9vYmE", "foo"},  // three characters without "=" give nothing
      {"Zm9vYg", "foo"},   // two likewise
      {"Zm9vY", "foo"},    // and one
      {"Zg==Zm9v", "f"},   // "=" ends decoding
      {"Zm\x80\xff"
       "9v!*",
       "foo"},  // bytes with the top bit and unknown characters are skipped
      {"=Zm9v", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(TBase64::Decode(Bytes(c.text))), c.plain) << c.text;
}

TEST(NyBase64, EncodedLengths) {
  for (size_t n = 0; n <= 7; ++n)
    EXPECT_EQ(TBase64::Encode(TBytes(n, 'x')).size(), 4 * ((n + 2) / 3)) << n;
}

TEST(NyBase64, RangesAndCallerBuffers) {
  TBytes data = Bytes("xxfoobarxx");
  EXPECT_EQ(Str(TBase64::EncodeRange(data, 2, 6)), "Zm9vYmFy");
  TBytes text = Bytes("??Zm9vYmFy??");
  EXPECT_EQ(Str(TBase64::DecodeRange(text, 2, 8)), "foobar");
  EXPECT_THROW(TBase64::EncodeRange(data, 5, 6), ERangeError);
  EXPECT_THROW(TBase64::DecodeRange(text, -1, 2), ERangeError);

  TBytes out(12, '.');
  Integer written = -1;
  TBase64::EncodeBuffer(data.data(), 2, 4, out.data(), 2, written);
  EXPECT_EQ(written, 8);
  EXPECT_EQ(Str(out), "..Zm9vYg==..");
}

TEST(NyBase64, DecodeBufferInChunks) {
  TBytes text = Bytes("Zm9v\nYmFy");
  Byte out[16] = {};
  Integer written = -1, remaining = -1;
  bool finished = false;
  // Six input bytes hold one complete group; "\nY" remains to be presented again.
  TBase64::DecodeBuffer(text.data(), 0, 6, out, 0, written, remaining, finished);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(remaining, 2);
  EXPECT_FALSE(finished);
  Integer first = written, next = 6 - remaining;
  TBase64::DecodeBuffer(text.data(), next, Integer(text.size()) - next, out, first, written,
                        remaining, finished);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "foobar");

  // "=" sets Finished, and the bytes of the partial group count.
  TBytes padded = Bytes("Zm9vYg==Zm9v");
  TBase64::DecodeBuffer(padded.data(), 0, Integer(padded.size()), out, 0, written, remaining,
                        finished);
  EXPECT_TRUE(finished);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "foob");
}

TBytes Content(TMemoryStream& m) {
  auto* p = static_cast<const Byte*>(m.Memory());
  return TBytes(p, p + m.GetSize());
}

void Fill(TMemoryStream& m, const TBytes& bytes) {
  m.Clear();
  m.WriteBuffer(bytes.data(), Int64(bytes.size()));
  m.SetPosition(0);
}

TEST(NyBase64Stream, EncodeSpansSeveralChunksWithoutInnerPadding) {
  TBytes data = Pattern(200000);  // three full chunks of 65535 and a tail
  TMemoryStream src, dst;
  Fill(src, data);
  src.SetPosition(7);
  TBase64::EncodeStream(&src, &dst);
  TBytes tail(data.begin() + 7, data.end());
  EXPECT_EQ(dst.GetSize(), Int64(4 * ((tail.size() + 2) / 3)));
  EXPECT_EQ(Content(dst), TBase64::Encode(tail));
}

TEST(NyBase64Stream, DecodeSpansChunksAndTruncatesTheDestination) {
  TBytes data = Pattern(150000);
  std::string text = Str(TBase64::Encode(data)), broken;
  for (size_t i = 0; i < text.size(); i += 76) broken += text.substr(i, 76) + "\r\n";
  TMemoryStream src, dst;
  Fill(src, Bytes(broken));
  Fill(dst, TBytes(300000, 0xee));  // longer than the result: cut at the end of the output
  TBase64::DecodeStream(&src, &dst);
  EXPECT_EQ(Content(dst), data);
}

TEST(NyBase64Stream, DecodeStopsAtPaddingAndSurvivesLongGaps) {
  TMemoryStream src, dst;
  Fill(src, Bytes("Zg==Zm9v"));
  TBase64::DecodeStream(&src, &dst);
  EXPECT_EQ(Str(Content(dst)), "f");

  // A chunk without one complete group still moves on.
  Fill(src, Bytes("Zm" + std::string(140000, '!') + "9vYmFy"));
  dst.Clear();
  TBase64::DecodeStream(&src, &dst);
  EXPECT_EQ(Str(Content(dst)), "foobar");
}

TEST(NyBase64Stream, MissingOrSameStreamsAreRefused) {
  TMemoryStream a, b;
  for (auto [s, d] : {std::pair<TStream*, TStream*>{nullptr, &b}, {&a, nullptr}, {&a, &a}}) {
    try {
      TBase64::EncodeStream(s, d);
      ADD_FAILURE() << "EncodeStream accepted the streams";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Invalid input arguments");
    }
    EXPECT_THROW(TBase64::DecodeStream(s, d), Exception);
  }
}

}  // namespace
