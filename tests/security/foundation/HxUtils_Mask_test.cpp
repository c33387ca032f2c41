/*
 * Checks wildcard matching through MatchesMask and through THxMask, the compiled form of a mask.
 * Two tables of text and mask pairs are compared with fixed answers: one agrees with Python's
 * fnmatch, the other holds rules particular to this matcher. Bad masks go through ExpectInvalid,
 * which wants an exact message from compiling and an exception from matching. Repeat builds the
 * long masks for the wildcard limit and for the test against slow matching. The tests share no
 * state and need no order.
 */
#include "security/foundation/HxUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both strings are C strings and end at the first NUL, so texts with an embedded NUL are kept in
// the table of OwnRules, which uses std::string.
struct TMaskCase {
  const char* text;
  const char* mask;
  bool matches;
};

// The position counts from 1 and may lie one behind the last character: "[a" has two characters
// and is reported at 3, where the rest of the set is missing.
void ExpectInvalid(const std::string& mask, int position) {
  const std::string expected =
      "'" + mask + "' is an invalid mask at (" + std::to_string(position) + ")";
  try {
    THxMask m(mask);
    ADD_FAILURE() << "compiled: " << mask;
  } catch (const EHxError&) {
    // Handlers are tried in order, so this one has to stand before the one for Exception; a mask
    // error must not arrive as an EHxError.
    ADD_FAILURE() << "an EHxError for " << mask;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, expected);
  }
  // A bad mask has to throw from a match as well; an answer of false would look like an ordinary
  // mismatch.
  EXPECT_THROW(MatchesMask("x", mask), Exception);
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

}  // namespace

// Expected answers from Python: fnmatch.fnmatchcase(text.upper(), mask.upper()).
TEST(HxMask, MatchesAsPythonFnmatch) {
  // Folding case applies inside sets too, also negated ones: "xA" fails "x[!a]" because A counts
  // as a.
  const TMaskCase cases[] = {
      {"www.example.com", "*.example.com", true},
      {"example.com", "*.example.com", false},
      {"a.b.example.com", "*.example.com", true},
      {"WWW.Example.COM", "*.example.com", true},
      {"a.b.c", "*.B.c", true},
      {"a.b", "?", false},
      {"", "*", true},
      {"x", "x[!a]", false},
      {"xb", "x[!a]", true},
      {"xA", "x[!a]", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "[a-c][a-c][a-c]", true},
      {"abd", "[a-c][a-c][a-c]", false},
      {"ABD", "[a-d]b[D]", true},
      {"mississippi", "*ss*ss*", true},
      {"mississippi", "*ss*ss*ss*", false},
      {"aaab", "*a*a*b", true},
      {"abcabd", "*abd", true},
      {"abc", "abc*", true},
      {"abc", "*abc", true},
      {"abcd", "abc", false},
      {"ab", "abc", false},
      {"", "", true},
      {"a", "", false},
      {"a1", "[!0-9][0-9]", true},
      {"11", "[!0-9][0-9]", false},
      {"mail.host-1.org", "mail.host-[0-9].org", true},
      {"x.y", "x*y*", true},
      {"ab", "a**b", true},
      {"", "*", true},
      {"", "??[ab]A", false},
      {"", "[!a]?bAba", false},
      {"A", "??a", false},
      {"AA", "**[!a]", false},
      {"AAa", "*[a-b]ab", false},
      {"ABAbaa", "[a-b]*AA?a", false},
      {"ABbBaaBa", "*[ab][ab][a-b]?[ab]*", true},
      {"AaAABaa", "ba*", false},
      {"AaaAbaB", "**", true},
      {"B", "?", true},
      {"BaBB", "*b", true},
      {"BbaBAbaa", "AA?*", false},
      {"aBaBa", "[!a]a*[!a]", false},
      {"bA", "A*A*[a-b]", false},
      {"bB", "??", true},
      {"bBBabBA", "[!a]*", true},
      {"baAbbaa", "[ab][!a][ab]a*[a-b]", false},
      {"baaBA", "*b[!a]*A", false},
      {"Babbbb", "baB?[!a][!a]", true},
      {"BbaBB", "B[a-b]abb", true},
      {"aBbbaB", "aB[ab]*B", true},
      {"abb", "**A[ab]", false},
      {"baaaaba", "b[ab]?A?[a-b]A", true},
      {"aaaAbbaaB", "*[a-b]aa[!a][!a]a*", true},
      {"Ba", "b?", true},
      {"aaBbbAAABaaA", "?*bbAA*AA", true},
      {"abAAab", "ABAa?b", true},
      {"aaA", "[ab]AA", true},
      {"aabaBaBb", "a[ab][!a]a*[!a]", true},
      {"baAaBaAAbbB", "BAA*AA??b", true},
      {"AbaAaAaB", "a[!a][a-b]A?A?b", true},
      {"bbaAaB", "B[a-b]aa?b", true},
      {"aaab", "*A[!a]", true},
      {"bB", "*B", true},
      {"BaaBbb", "BaaBBb", true},
      {"bbBbA", "[!a][ab]B*A", true},
      {"bbbA", "[ab][!a]?a", true},
      {"abb", "*[ab][!a][!a]", true},
      {"BbbBA", "B[!a][ab]*", true},
      {"Ab", "AB", true},
      {"bBbab", "[!a]b[a-b]a[!a]", true},
      {"bbaBAbbbb", "[!a][ab]?**BbB", true},
      {"bbbaa", "[ab]???[!a]", false},
      {"aaba", "*b?", true},
      {"Ab", "A?", true},
      {"Ab", "*b", true},
      {"aAbb", "?aB[!a]", true},
      {"aBaAbB", "*a[ab]B", true},
      {"aAA", "**", true},
      {"bba", "B[!a]A", true},
      {"baBBb", "b?BbB", true},
      {"bbabaa", "b**[ab][!a][a-b]*", true},
      {"aa", "a[a-b]", true},
      {"baBBbaab", "[ab]*[a-b][ab]?b", true},
      {"bbAb", "[ab][!a]*", true},
      {"aBBbbaabAaa", "*B?[!a][ab]*a[ab]", true},
      {"bbAAbb", "[ab][!a]*Bb", true},
      {"aabAbb", "[!a][ab][ab]A*B[!a]", false},
  };
  // All rows fail at the same source line, so the text and mask in the output are what identifies
  // the row.
  for (const TMaskCase& c : cases)
    EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches) << c.text << " ~ " << c.mask;
}

TEST(HxMask, OwnRules) {
  struct Case {
    std::string text;
    std::string mask;
    bool matches;
  };
  // For "ab" and "a*?b" fnmatch would want a third character for the "?" and answer false. The
  // byte pairs C3 A9 and C3 89 are the small and capital e with acute in UTF-8. Texts with a NUL
  // pass their length, as the literal alone would be cut there.
  const Case cases[] = {
      {"ab", "a*?b", true},                   // a "?" behind a "*" is taken by the "*"
      {"\xc3\xa9", "\xc3\xa9", true},         // bytes beyond ASCII compare as they are
      {"\xc3\xa9", "\xc3\x89", false},        // and are not case-folded
      {std::string("a\0b", 3), "a?b", true},  // a NUL is an ordinary character
      {std::string("a\0", 2), "a", false},    // and not the end of the text
      {"b", "[a-cx]", true},
      {"X", "[a-cx]", true},
      {"d", "[a-cx]", false},
      {"z", "[z-a]", true},  // a reversed range adds nothing; the z itself stays
      {"a", "[z-a]", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches) << c.text << " ~ " << c.mask;
}

TEST(HxMask, InvalidMasks) {
  // An empty set is refused at its closing bracket, which is character 2 here and 3 once a "!"
  // precedes it.
  ExpectInvalid("[]", 2);
  ExpectInvalid("[!]", 3);
  ExpectInvalid("[a", 3);
  ExpectInvalid("ab[", 4);
  // A range needs a start, so the "-" right after the bracket is the reported character.
  ExpectInvalid("[-a]", 2);
  ExpectInvalid("[a-", 4);
  EXPECT_NO_THROW(THxMask(Repeat("*a", 30)));
  // The 31 pairs make 62 characters, with the last "*" at 61; the position names the character
  // behind the star that goes over the limit.
  ExpectInvalid(Repeat("*a", 31), 62);
  // The end of the mask behind a "*" is a wildcard state too.
  ExpectInvalid(Repeat("*a", 30) + "*", 62);
}

TEST(HxMask, ManyWildcardsStayFast) {
  // Trying every split of the text among 29 stars would not end in any test's lifetime; the
  // answer is known without trying: the text holds no "b".
  const std::string mask = Repeat("*a", 29) + "b";
  const std::string text(250, 'a');
  EXPECT_FALSE(MatchesMask(text, mask));
  EXPECT_TRUE(MatchesMask(text + "b", mask));
  // Each of the 29 "a" in the mask uses up one character of the text: 28 are one too few, and 29
  // fit exactly with every star left empty.
  EXPECT_FALSE(MatchesMask(std::string(28, 'a') + "b", mask));
  EXPECT_TRUE(MatchesMask(std::string(29, 'a') + "b", mask));
}
