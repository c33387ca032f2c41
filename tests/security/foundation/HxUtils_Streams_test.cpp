/*
 * Exercises reading and writing lines on memory streams, a small object that describes part of a
 * stream, and a compression class that yields no output. For reading, Fill puts bytes into a
 * stream and ReadAll drains it, recording each answer with its line. An empty line and the end of
 * the stream give the same answer, so ReadAll tells them apart by the stream position. Each test
 * builds its own streams.
 */
#include "security/foundation/HxUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using TLines = std::vector<std::pair<bool, AnsiString>>;

// Rewinds after writing, because reading starts at the current position, which the write left at
// the end. The returned pointer is the caller's own stream; no ownership passes.
TMemoryStream* Fill(TMemoryStream& stream, const std::string& data) {
  stream.WriteBuffer(data.data(), static_cast<Int64>(data.size()));
  stream.SetPosition(0);
  return &stream;
}

// Every ReadLine answer up to and including the first one after the end of the stream.
TLines ReadAll(const std::string& data, Integer maxLength = -1) {
  TMemoryStream stream;
  Fill(stream, data);
  TStreamUtils utils;
  TLines result;
  for (;;) {
    // The old value shows whether ReadLine also clears the line when it answers false: the
    // expected lists hold "" there.
    AnsiString line = "stale";
    bool got = utils.ReadLine(&stream, line, maxLength);
    result.emplace_back(got, line);
    // False alone does not end the loop: for "\nx" the first answer is false at position 1 of 2,
    // and "x" is still to come. A maxLength of 0 with data left would loop forever here, as the
    // position would not move.
    if (!got && stream.GetPosition() >= stream.GetSize()) break;
  }
  return result;
}

}  // namespace

TEST(HxStreamUtils, ReadLineEndings) {
  struct Case {
    const char* name;
    std::string data;
    TLines lines;
  };
  const Case cases[] = {
      {"crlf", "ab\r\ncd", {{true, "ab"}, {true, "cd"}, {false, ""}}},
      {"lf", "ab\ncd\n", {{true, "ab"}, {true, "cd"}, {false, ""}}},
      {"cr", "ab\rcd\r", {{true, "ab"}, {true, "cd"}, {false, ""}}},
      {"mixed", "a\rb\nc\r\nd", {{true, "a"}, {true, "b"}, {true, "c"}, {true, "d"}, {false, ""}}},
      // An empty line is consumed and reported like the end of the stream.
      {"empty first line", "\nx", {{false, ""}, {true, "x"}, {false, ""}}},
      {"cr cr", "a\r\rb", {{true, "a"}, {false, ""}, {true, "b"}, {false, ""}}},
      {"lf cr is two ends", "a\n\rb", {{true, "a"}, {false, ""}, {true, "b"}, {false, ""}}},
      {"no final end", "last", {{true, "last"}, {false, ""}}},
      {"nothing", "", {{false, ""}}},
      {"nul bytes", std::string("a\0b\n", 4), {{true, std::string("a\0b", 3)}, {false, ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.data), c.lines) << c.name;
}

TEST(HxStreamUtils, ReadLineAcrossChunksAndLimits) {
  // A CRLF split by the 16384-byte read: the LF still belongs to the line.
  std::string longLine(16383, 'x');
  // The 16383 letters and the CR fill the first read exactly. An LF left over for the next line
  // would show as an extra {false, ""} before "y".
  EXPECT_EQ(ReadAll(longLine + "\r\ny"), (TLines{{true, longLine}, {true, "y"}, {false, ""}}));
  // A line longer than one read.
  std::string longer(40000, 'z');
  EXPECT_EQ(ReadAll(longer + "\n" + "w"), (TLines{{true, longer}, {true, "w"}, {false, ""}}));
  // A limit cuts the line into pieces.
  EXPECT_EQ(ReadAll("abcdef\nxy", 4),
            (TLines{{true, "abcd"}, {true, "ef"}, {true, "xy"}, {false, ""}}));
  // The LF is the fourth byte and so beyond the limit of 3, yet it has to go with its line;
  // otherwise an empty line would appear before "cd".
  EXPECT_EQ(ReadAll("ab\r\ncd", 3), (TLines{{true, "ab"}, {true, "cd"}, {false, ""}}));

  // A limit of 0 reads nothing and moves nothing.
  TMemoryStream stream;
  Fill(stream, "abc");
  TStreamUtils utils;
  AnsiString line = "stale";
  EXPECT_FALSE(utils.ReadLine(&stream, line, 0));
  EXPECT_EQ(line, "");
  EXPECT_EQ(stream.GetPosition(), 0);
}

TEST(HxStreamUtils, ReadLinePositionAndEncoding) {
  TMemoryStream stream;
  Fill(stream, "ab\r\ncd");
  TStreamUtils utils;
  AnsiString line;
  ASSERT_TRUE(utils.ReadLine(&stream, line));
  // Two letters and the CRLF make 4. The position must not stay where a larger read ended, or
  // whoever reads the stream next would miss "cd".
  EXPECT_EQ(stream.GetPosition(), 4);

  // Latin-1 bytes come back as UTF-8 text.
  TMemoryStream latin;
  Fill(latin, "caf\xe9\n");
  ASSERT_TRUE(utils.ReadLine(&latin, line, -1, Encoding::GetEncoding(28591)));
  EXPECT_EQ(line, "caf\xc3\xa9");

  EXPECT_THROW(utils.ReadLine(nullptr, line), EAssertionFailed);
}

TEST(HxStreamUtils, WriteLineEndsWithLineFeed) {
  TMemoryStream stream;
  TStreamUtils::WriteLine(&stream, "abc");
  TStreamUtils::WriteLine(&stream, "");
  TStreamUtils::WriteLine(&stream, "gr\xc3\xb6\xc3\x9f");
  std::string written(static_cast<const char*>(stream.Memory()),
                      static_cast<size_t>(stream.GetSize()));
  EXPECT_EQ(written, "abc\n\ngr\xc3\xb6\xc3\x9f\n");

  stream.SetPosition(0);
  TStreamUtils utils;
  AnsiString line;
  EXPECT_TRUE(utils.ReadLine(&stream, line));
  EXPECT_EQ(line, "abc");
  // The empty line answers false but is consumed, so the next call reaches the third line.
  EXPECT_FALSE(utils.ReadLine(&stream, line));
  EXPECT_TRUE(utils.ReadLine(&stream, line));
  EXPECT_EQ(line, "gr\xc3\xb6\xc3\x9f");
}

TEST(HxStreamUtils, StreamInfo) {
  TMemoryStream stream;
  THxStreamInfo info(&stream, 10, 20);
  THxStreamInfo copy;
  copy.Assign(&info);
  EXPECT_EQ(copy.Stream, &stream);
  EXPECT_EQ(copy.Position, 10);
  EXPECT_EQ(copy.Count, 20);
  // A null stream inside a record is accepted and replaces the old pointer, unlike the null object
  // passed to Assign below.
  copy.AssignRec(THxStreamInfoRec{nullptr, 1, 2});
  EXPECT_EQ(copy.Stream, nullptr);
  EXPECT_EQ(copy.Count, 2);
  try {
    copy.Assign(nullptr);
    ADD_FAILURE();
  } catch (const EHxError& e) {
    EXPECT_EQ(e.ErrorCode, seInvalidInputArgs);
  }
}

TEST(HxZCompression, ProducesNothingAndRefusesBuffers) {
  IHxCompressionRef z = std::make_shared<THxZCompression>();
  TBytes source{1, 2, 3};
  TBytes dest(16);
  Integer destCount = 16;
  // destCount goes in as the room in dest and comes back as the bytes produced. It is set to 16
  // again before each call, so that the 0 is known to come from that call. Only the last argument
  // changes the answer.
  EXPECT_TRUE(z->Compress(source, 0, 3, dest, 0, destCount, true));
  EXPECT_EQ(destCount, 0);
  destCount = 16;
  EXPECT_FALSE(z->Compress(source, 0, 3, dest, 0, destCount, false));
  EXPECT_EQ(destCount, 0);
  Integer offset = 0, count = 3;
  destCount = 16;
  EXPECT_TRUE(z->Decompress(source, offset, count, dest, 0, destCount));
  EXPECT_EQ(destCount, 0);
  for (auto op : {&IHxCompression::CompressBuffer, &IHxCompression::DecompressBuffer}) {
    try {
      ((*z).*op)(source);
      ADD_FAILURE();
    } catch (const Exception& e) {
      // The handler would also accept a derived class, so the exact class name is compared.
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message, "Operation is not implemented");
    }
  }
}
