#pragma once
// The wildcard mask of HxUtils, used for host-name checks: "*" any run of characters, "?" one
// character, "[...]" one character of a set ("[!...]" not of it, "a-z" ranges), anything else
// itself. ASCII letters compare without regard to case; other bytes compare as they are.

#include <bitset>
#include <memory>
#include <string_view>
#include <vector>

#include "rtl/System.h"

inline constexpr const char* sinvalidmask = "'%s' is an invalid mask at (%d)";

enum TMaskStateKind : Byte { msLiteral, msAny, msSet };

// One compiled step of a mask.
struct TMaskState {
  bool AfterWildcard = false;  // a "*" stood before it
  TMaskStateKind Kind = msLiteral;
  char Literal = 0;  // upper case; 0 is the end of the mask and matches only the end of the text
  bool Negate = false;
  std::unique_ptr<std::bitset<256>> Set;  // upper-case members; only for msSet
};

// A point the matcher may go back to.
struct TStackRec {
  int Position;
  int StateIndex;
};

class THxMask : public TObject {
  NY_CLASS(THxMask, TObject)
 public:
  // The most wildcard states a mask may hold.
  static constexpr int MaxWildcards = 30;

  // Compiles the mask. An unterminated or empty set, a "-" without a character before it, or
  // more than 30 states behind a "*" (the end of the mask counts) raise Exception
  // "'<mask>' is an invalid mask at (<1-based position>)".
  explicit THxMask(std::string_view mask);

  bool Matches(std::string_view text) const;

 private:
  std::vector<TMaskState> states_;
};

// THxMask(mask).Matches(text); an invalid mask raises as the constructor does.
bool MatchesMask(std::string_view text, std::string_view mask);
