#include "security/foundation/HxUtils_Mask.h"

#include "rtl/SysUtils.h"

NY_CLASS_IMPL(THxMask, TObject)

namespace {

Byte Upper(char c) {
  return AsciiUpper(static_cast<Byte>(c));
}

TMaskState MakeState(TMaskStateKind kind, char literal = 0) {
  TMaskState state;
  state.Kind = kind;
  state.Literal = literal;
  if (kind == msSet) state.Set = std::make_unique<std::bitset<256>>();
  return state;
}

}  // namespace

THxMask::THxMask(std::string_view mask) {
  auto invalid = [mask](size_t position) {
    throw Exception(Format(sinvalidmask, {mask, static_cast<int>(position)}));
  };
  bool skip = false;  // a "*" waits for the next state
  int wildcards = 0;
  auto add = [&](TMaskState state, size_t position) {
    state.AfterWildcard = skip;
    if (skip && ++wildcards > MaxWildcards) invalid(position);
    skip = false;
    states_.push_back(std::move(state));
  };

  size_t i = 0;
  while (i < mask.size()) {
    const char c = mask[i];
    const size_t position = i + 1;
    ++i;
    if (c == '*') {
      skip = true;
    } else if (c == '?') {
      // Behind a "*" it adds nothing the "*" does not already take.
      if (!skip) add(MakeState(msAny), position);
    } else if (c == '[') {
      TMaskState state = MakeState(msSet);
      if (i < mask.size() && mask[i] == '!') {
        state.Negate = true;
        ++i;
      }
      bool haveLast = false;
      Byte last = 0;
      for (;;) {
        if (i >= mask.size()) invalid(i + 1);
        const char d = mask[i];
        if (d == ']') break;
        if (d == '-') {
          if (!haveLast) invalid(i + 1);
          if (++i >= mask.size()) invalid(i + 1);
          const Byte high = Upper(mask[i]);
          for (int ch = last; ch <= high; ++ch) state.Set->set(static_cast<size_t>(ch));
        } else {
          last = Upper(d);
          haveLast = true;
          state.Set->set(last);
        }
        ++i;
      }
      if (state.Set->none()) invalid(i + 1);
      ++i;  // the "]"
      add(std::move(state), position);
    } else {
      add(MakeState(msLiteral, static_cast<char>(Upper(c))), position);
    }
  }
  // The end of the mask, which matches only the end of the text.
  add(MakeState(msLiteral), mask.size() + 1);
}

namespace {

bool Accepts(const TMaskState& state, std::string_view text, size_t pos) {
  if (state.Kind == msLiteral && state.Literal == 0) return pos == text.size();
  if (pos >= text.size()) return false;
  const Byte c = Upper(text[pos]);
  switch (state.Kind) {
    case msLiteral:
      return c == static_cast<Byte>(state.Literal);
    case msAny:
      return true;
    case msSet:
      return state.Set->test(c) != state.Negate;
  }
  return false;
}

// The first position at or after pos whose character the state accepts, or the end.
size_t Advance(const TMaskState& state, std::string_view text, size_t pos) {
  if (state.Kind == msLiteral && state.Literal == 0) return text.size();
  while (pos < text.size() && !Accepts(state, text, pos)) ++pos;
  return pos;
}

}  // namespace

bool THxMask::Matches(std::string_view text) const {
  const int count = static_cast<int>(states_.size());
  // One point to go back to suffices. Between two "*" the states take a fixed number of
  // characters, and trying them at the earliest place that fits never loses a match: a later
  // "*" takes whatever an earlier one would give up. Keeping the retry points of earlier
  // wildcards as well finds nothing more, only takes time exponential in their number.
  TStackRec retry{0, 0};
  bool haveRetry = false;
  size_t pos = 0;
  int s = 0;
  for (;;) {
    bool failed = false;
    for (; s < count; ++s) {
      const TMaskState& state = states_[s];
      if (state.AfterWildcard) {
        pos = Advance(state, text, pos);
        if (pos < text.size()) {
          retry = {static_cast<int>(pos) + 1, s};
          haveRetry = true;
        } else {
          haveRetry = false;
        }
      }
      if (!Accepts(state, text, pos)) {
        failed = true;
        break;
      }
      ++pos;
    }
    if (!failed) return true;
    if (!haveRetry) return false;
    pos = static_cast<size_t>(retry.Position);
    s = retry.StateIndex;
    haveRetry = false;
  }
}

bool MatchesMask(std::string_view text, std::string_view mask) {
  return THxMask(mask).Matches(text);
}
