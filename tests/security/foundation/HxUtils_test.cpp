/*
 * Checks the free helper routines for text splitting and searching, for Base32, Base64Url and
 * percent encoding, for charset lookup, and for zone-shifted clock times and temporary file names.
 * Most tests walk a table of cases and stream the input into the failure message, so a broken row
 * can be told from its neighbours. Binary inputs are written as hex and go through FromHex; string
 * lists go through ListOf to become comparable vectors. The clock test sets its zone through
 * SetZone, and the temporary-file tests work in the fixture's folder dir_, one of them by pointing
 * TMPDIR at it.
 */
#include "security/foundation/HxUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rtl/SysUtils.h"
#include "support/TempFolder.h"
#include "support/TimeZone.h"

namespace {

TBytes FromHex(std::string_view hex) {
  TBytes result;
  // The bound i + 1 < size keeps the second digit inside the text, so an odd last digit is dropped
  // and an empty text gives no bytes. "666f" gives 6*16+6 = 0x66, then 6*16+15 = 0x6F.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    result.push_back(static_cast<Byte>(HexDigitValue(hex[i]) * 16 + HexDigitValue(hex[i + 1])));
  return result;
}

std::vector<AnsiString> ListOf(const TStrings& list) {
  std::vector<AnsiString> result;
  for (int i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text routines

TEST(HxUtilsText, SplitToList) {
  struct Case {
    const char* text;
    char delimiter;
    bool trim;
    std::vector<AnsiString> parts;
  };
  // Empty parts vanish: ",a,,b," has five fields and gives two parts. With trim off, blanks count
  // as content, so " a " survives whole.
  const Case cases[] = {
      {",a,,b,", ',', false, {"a", "b"}},
      {" a , b ", ',', true, {"a", "b"}},
      {" a , b ", ',', false, {" a ", " b "}},
      {"", ',', true, {}},
      {",,,", ',', false, {}},
      {"\ta\r\n; \x0b b", ';', true, {"a", "\x0b b"}},  // only tab, CR, LF and blank are trimmed
      {"single", ',', true, {"single"}},
  };
  TStringList list;
  for (const Case& c : cases) {
    // SplitToList must replace what the list holds. The leftovers of the round before and this
    // entry would show up in ListOf if it merely appended.
    list.Add("stale");
    SplitToList(&list, c.text, c.delimiter, c.trim);
    EXPECT_EQ(ListOf(list), c.parts) << c.text;
  }
  try {
    SplitToList(nullptr, "a", ',', false);
    // Reached only when nothing was thrown. An exception of another type passes the handler below
    // and fails the test as well.
    ADD_FAILURE();
  } catch (const EHxError& e) {
    EXPECT_EQ(e.ErrorCode, seInvalidInputArgs);
  }
}

TEST(HxUtilsText, SmallRoutines) {
  // Just the blank is removed, inside the text as well as at its ends; the tab stays.
  EXPECT_EQ(RemoveSpaces(" a b\tc "), "ab\tc");

  // Each side is completed on its own, so a bracket already there is not doubled and a lone "<"
  // gains just the closing one. Empty text stays empty instead of becoming "<>".
  const std::pair<const char*, const char*> brackets[] = {
      {"", ""}, {"id", "<id>"}, {"<id", "<id>"}, {"id>", "<id>"}, {"<id>", "<id>"}, {"<", "<>"}};
  for (auto [in, out] : brackets) EXPECT_EQ(AddAngleBrackets(in), out) << in;

  // Unquoting depends on a leading quote: the result then runs to the next quote or to the end of
  // the text, dropping a tail. Without a leading quote the text comes back unchanged, closing
  // quote included.
  const std::pair<const char*, const char*> unquoted[] = {
      {"\"abc\"", "abc"}, {"\"abc\" tail", "abc"}, {"\"abc", "abc"}, {"abc\"", "abc\""}, {"", ""},
      {"\"\"", ""}};
  for (auto [in, out] : unquoted) EXPECT_EQ(UnquoteString(in), out) << in;

  EXPECT_TRUE(IsLatinLetter('a'));
  EXPECT_TRUE(IsLatinLetter('Z'));
  EXPECT_FALSE(IsLatinLetter('5'));
  // Where char is signed, this byte is a negative value, so the range test must not take it for a
  // letter.
  EXPECT_FALSE(IsLatinLetter('\xc3'));
}

TEST(HxUtilsText, FindFirstOfAndNotOf) {
  struct Case {
    const char* chars;
    const char* text;
    // Positions count from 1, and 0 means not found. In "  ab c" from position 4, the character
    // there is "b": the next blank is at 5, while the first non-blank is 4 itself.
    int start;
    int firstOf;
    int firstNotOf;
  };
  const Case cases[] = {
      {" ", "  ab c", 1, 1, 3},
      {" ", "  ab c", 4, 5, 4},
      {"abc", "xxcab", 1, 3, 1},
      {"x", "xxx", 1, 1, 0},
      {"y", "xxx", 1, 0, 1},
      {"", "abc", 2, 0, 2},   // empty chars: nothing to find, start is not in them
      {"a", "abc", 4, 0, 0},  // past the end
      {"a", "", 1, 0, 0},
      {"b", "abc", 0, 2, 1},  // a start below 1 counts as 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFirstOf(c.chars, c.text, c.start), c.firstOf) << c.text << " " << c.start;
    EXPECT_EQ(FindFirstNotOf(c.chars, c.text, c.start), c.firstNotOf) << c.text << " " << c.start;
  }
}

// Expected texts from Python: base64.b32encode, base64.urlsafe_b64encode with "=" stripped.
TEST(HxUtilsText, Base32AndBase64UrlMatchPython) {
  struct Case {
    const char* hex;
    const char* base32;
    const char* base64url;
  };
  // The single byte 66 is 01100110: the five-bit groups 01100 and 11000 give "M" and "Y", and six
  // "=" fill the block of eight. For Base64Url, ff splits into 111111 and 110000, giving "_" and
  // "w" with no padding. The rows of one to six bytes cover the possible Base32 padding lengths.
  const Case cases[] = {
      {"", "", ""},
      {"66", "MY======", "Zg"},
      {"666f", "MZXQ====", "Zm8"},
      {"666f6f", "MZXW6===", "Zm9v"},
      {"666f6f62", "MZXW6YQ=", "Zm9vYg"},
      {"666f6f6261", "MZXW6YTB", "Zm9vYmE"},
      {"666f6f626172", "MZXW6YTBOI======", "Zm9vYmFy"},
      {"48656c6c6f", "JBSWY3DP", "SGVsbG8"},
      {"00", "AA======", "AA"},
      {"ff", "74======", "_w"},
      {"fbff", "7P7Q====", "-_8"},
      {"fbefbe", "7PX34===", "----"},
      {"00254a6f94b9de", "AASUU34UXHPA====", "ACVKb5S53g"},
      {"52f22665a60c12d289185d950ee8813609166f6b113d17",
       "KLZCMZNGBQJNFCIYLWKQ52EBGYERM33LCE6RO===", "UvImZaYMEtKJGF2VDuiBNgkWb2sRPRc"},
  };
  for (const Case& c : cases) {
    const TBytes bytes = FromHex(c.hex);
    EXPECT_EQ(TBase32::Encode(bytes), c.base32) << c.hex;
    EXPECT_EQ(TBase32::Decode(c.base32), bytes) << c.hex;
    EXPECT_EQ(EncodeBase64Url(bytes), c.base64url) << c.hex;
  }
}

TEST(HxUtilsText, Base32RangesAndLenientDecoding) {
  const TBytes hello = FromHex("0048656c6c6f00");
  // The arguments are offset and count: bytes 1 to 5 leave out the zero bytes at both ends.
  EXPECT_EQ(TBase32::Encode(hello, 1, 5), "JBSWY3DP");
  // An offset equal to the length, 7, is still legal as long as the count is 0.
  EXPECT_EQ(TBase32::Encode(hello, 7, 0), "");
  // 3 + 5 = 8 passes the end of the 7 bytes. The range is refused, not shortened.
  EXPECT_THROW(TBase32::Encode(hello, 3, 5), EHxError);
  EXPECT_THROW(TBase32::Encode(hello, -1, 2), EHxError);

  struct Case {
    const char* text;
    const char* hex;
  };
  // Ten characters carry 50 bits, so "MZXW6YTBOI" gives 6 bytes and 2 spare bits, while "M" has 5
  // bits and gives no byte.
  const Case cases[] = {
      {"my======", ""},                // lower case is skipped
      {"M Y\r\n", "66"},               // so are blanks and line breaks
      {"MY\xc3\xa9", "66"},            // and bytes of 128 and more
      {"MY=MZXQ", "66"},               // "=" ends the text
      {"MZXW6YTBOI", "666f6f626172"},  // padding is not needed
      {"M", ""},                       // left-over bits are dropped
  };
  for (const Case& c : cases) EXPECT_EQ(TBase32::Decode(c.text), FromHex(c.hex)) << c.text;
  EXPECT_EQ(TBase32::Decode("xxJBSWY3DPxx", 2, 8), FromHex("48656c6c6f"));
  EXPECT_THROW(TBase32::Decode("AAAA", 2, 3), EHxError);
}

// Expected texts from Python: urllib.parse.quote_from_bytes(data, safe='').
TEST(HxUtilsText, PercentEncodeMatchesPython) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"6120627e", "a%20b~"},
      {"415a617a30392d2e5f7e", "AZaz09-._~"},
      {"2f3f235b5d402124262728292a2b2c3b3d25",
       "%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%25"},
      {"6772c3b6c39f6520e282ac", "gr%C3%B6%C3%9Fe%20%E2%82%AC"},
      {"007f80ff", "%00%7F%80%FF"},
      {"0d0a09", "%0D%0A%09"},
  };
  for (auto [hex, encoded] : cases) {
    const TBytes bytes = FromHex(hex);
    // The string is built from a pair of iterators, so the zero byte of "007f80ff" is kept. Taken
    // as a C string, the text would end before it.
    EXPECT_EQ(PercentEncode(AnsiString(bytes.begin(), bytes.end())), encoded) << hex;
  }
}

// ---------------------------------------------------------------------------------------------
// Charsets

TEST(HxUtilsCharsets, TableRowsAreUniqueAndSampledRowsHold) {
  EXPECT_STREQ(THxCharsetTable[0].Name, "");
  EXPECT_EQ(THxCharsetTable[0].CodePage, 0);
  std::set<AnsiString> names;
  // Row 0 is the entry for the empty name with code page 0, so the checks for a unique name and a
  // positive code page begin at row 1.
  for (int i = 1; i < HxCharsetCount; ++i) {
    // Names are compared in upper case because the lookup ignores case: two rows differing only in
    // case could not both be reached.
    EXPECT_TRUE(names.insert(UpperCase(THxCharsetTable[i].Name)).second) << THxCharsetTable[i].Name;
    EXPECT_GT(THxCharsetTable[i].CodePage, 0) << THxCharsetTable[i].Name;
  }
  // With row 0 left out, 404 distinct names mean a table of 405 rows. A row added or removed needs
  // this number changed too.
  EXPECT_EQ(names.size(), 404u);
  EXPECT_STREQ(THxCharsetTable[1].Name, "US-ASCII");
  EXPECT_STREQ(THxCharsetTable[HxCharsetCount - 1].Name, "ibm737");
  EXPECT_EQ(THxCharsetTable[HxCharsetCount - 1].CodePage, 737);
}

TEST(HxUtilsCharsets, LookupIgnoresCaseAndFallsBackToUtf8) {
  EXPECT_EQ(GetEncodingByCharsetName(""), Encoding::Default());
  EXPECT_EQ(GetEncodingByCharsetName("no-such-charset"), Encoding::Default());
  // The results are compared as encodings, not by name, so a lookup has to arrive at the very
  // encoding GetEncoding gives for that code page.
  EXPECT_EQ(GetEncodingByCharsetName("utf-8"), Encoding::GetEncoding(65001));
  EXPECT_EQ(GetEncodingByCharsetName("unicodeFFFE"), Encoding::GetEncoding(1201));
  EXPECT_EQ(GetEncodingByCharsetName("UTF-16"), Encoding::GetEncoding(1200));

  // Latin-1 by several of its names: byte E9 is U+00E9.
  for (const char* name : {"ISO-8859-1", "latin1", "LATIN1", "cp819", "csisolatin1"}) {
    Encoding* latin1 = GetEncodingByCharsetName(name);
    ASSERT_NE(latin1, nullptr) << name;
    // GetString delivers UTF-8, so the one byte E9 comes back as the two bytes C3 A9.
    EXPECT_EQ(latin1->GetString(TBytes{0x63, 0x61, 0x66, 0xE9}), "caf\xc3\xa9") << name;
  }
  Encoding* koi8 = GetEncodingByCharsetName("koi8-r");
  EXPECT_EQ(koi8->GetString(TBytes{0xC1}), "\xd0\xb0");  // KOI8-R C1 is U+0430
}

// ---------------------------------------------------------------------------------------------
// Clock

namespace {

class HxUtilsZone : public TimeZoneTest {};

}  // namespace

TEST_F(HxUtilsZone, UnixTimesFollowTheZone) {
  // POSIX zone texts count west positive: "XYZ-03" is three hours east of UTC.
  SetZone("XYZ-03");
  // Three of 24 hours are 0.125 of a day, positive to the east.
  EXPECT_DOUBLE_EQ(GetTimeZoneOffsetDays(), 0.125);
  // The clock is read before and after the calls, since a second may tick over between them; the
  // results have to lie within that span. Local time is the same span moved by 3 * 3600 = 10800
  // seconds.
  Int64 before = time(nullptr);
  Int64 utc = GetUTCUnixTime();
  UInt32 local = GetLocalUnixTime();
  Int64 after = time(nullptr);
  EXPECT_GE(utc, before);
  EXPECT_LE(utc, after);
  EXPECT_GE(static_cast<Int64>(local), before + 10800);
  EXPECT_LE(static_cast<Int64>(local), after + 10800);

  // West of UTC with a half hour: 5 * 3600 + 1800 = 19800 seconds, this time subtracted. A
  // conversion in whole hours would fail here.
  SetZone("ABC+05:30");
  EXPECT_DOUBLE_EQ(GetTimeZoneOffsetDays(), -19800 / 86400.0);
  before = time(nullptr);
  local = GetLocalUnixTime();
  after = time(nullptr);
  EXPECT_GE(static_cast<Int64>(local), before - 19800);
  EXPECT_LE(static_cast<Int64>(local), after - 19800);
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(HxUtilsFiles, HomeDirectoryIsHome) {
  const char* home = getenv("HOME");
  // An unset HOME has to give an empty text, and a null pointer must not reach the string
  // comparison.
  EXPECT_EQ(GetHomeDirectory(), home ? home : "");
}

using HxTempNames = TempFolderTest;

TEST_F(HxTempNames, NamesAreNewFilesOfTheExpectedForm) {
  const std::string prefix = dir_.string() + "/Tessela";
  // With or without a closing slash the folder must lead to the same prefix, with no doubled
  // slash.
  for (const std::string& folder : {dir_.string(), dir_.string() + "/"}) {
    AnsiString name = MakeTempFileName(folder);
    // Nine characters follow the prefix: five digits and the four of ".tmp". ASSERT stops here on
    // a shorter name, which the index loop below would overrun.
    ASSERT_EQ(name.size(), prefix.size() + 9) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    for (size_t i = prefix.size(); i < prefix.size() + 5; ++i) EXPECT_TRUE(IsAsciiDigit(name[i]));
    EXPECT_EQ(name.substr(prefix.size() + 5), ".tmp");
    struct stat st;
    // The file must exist by the time the name is returned, because creating it is what reserves
    // the name.
    ASSERT_EQ(stat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // nobody else may read what goes into it
  }
  EXPECT_THROW(MakeTempFileName((dir_ / "missing").string()), EFCreateError);
}

TEST_F(HxTempNames, EmptyFolderMeansTheSystemTemporaryFolder) {
  // The value is copied because setenv may invalidate the pointer getenv returned. The optional
  // tells an unset variable from an empty one, so the right state can be put back.
  std::optional<std::string> saved;
  if (const char* t = getenv("TMPDIR")) saved = t;
  setenv("TMPDIR", dir_.c_str(), 1);
  AnsiString name = MakeTempFileName("");
  if (saved)
    setenv("TMPDIR", saved->c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(std::filesystem::path(name).parent_path(), dir_);
  EXPECT_TRUE(std::filesystem::exists(name));
}

TEST_F(HxTempNames, TwoThreadsNeverGetTheSameName) {
  constexpr int kPerThread = 300;
  // Each thread fills a vector of its own, so the test needs no lock; both are read after the
  // joins.
  std::vector<AnsiString> names[2];
  auto work = [this](std::vector<AnsiString>& out) {
    for (int i = 0; i < kPerThread; ++i) out.push_back(MakeTempFileName(dir_.string()));
  };
  std::thread a(work, std::ref(names[0]));
  std::thread b(work, std::ref(names[1]));
  a.join();
  b.join();
  // A set drops duplicates, so a size below 600 means that some name was handed out twice.
  std::set<AnsiString> all(names[0].begin(), names[0].end());
  all.insert(names[1].begin(), names[1].end());
  EXPECT_EQ(all.size(), 2u * kPerThread);
  for (const AnsiString& name : all) {
    EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
    EXPECT_TRUE(std::filesystem::remove(name)) << name;
  }
}
