// The JSON value tree: construction, paths, copies, comparison and lookup.

#include "security/json/HxJson_Values.h"

#include <charconv>
#include <cmath>

#include "core/CLRClasses.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonConsts.h"
#include "security/json/HxJson_Serializer.h"

// Keeps JSON values, including database-style types such as ObjectId and regex, as a tree in which
// a value's dotted path is worked out on demand. A value either stores its path as text or links
// to its place: an array index, a pair's key or a member word. A linked path is read by climbing
// from owner to owner until a value with text is reached. Adding a value to a container links it
// there, and setting a container's path relinks members that are out of place. Links are plain
// pointers, so a value must leave its place before its owner goes away.
NY_JSON_VALUE_CLASS_IMPL(TNyJSONValue, TObject)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONNull, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONUndefined, TNyJSONNull)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONMinKey, TNyJSONNull)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONMaxKey, TNyJSONNull)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONString, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONAnsiString, TNyJSONString)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONWideString, TNyJSONString)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONNumber, TNyJSONAnsiString)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONDecimal128, TNyJSONAnsiString)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONBoolean, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONObjectId, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONInt32, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONInt64, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONDateTime, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONDouble, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONBytes, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONPair, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONObject, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONArray, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONJavaCode, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONJavaScopeCode, TNyJSONJavaCode)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONRegex, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONTimestamp, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONBinary, TNyJSONValue)
NY_JSON_VALUE_CLASS_IMPL(TNyJSONDBPointer, TNyJSONValue)
NY_CLASS_IMPL(TNyJSONPairs, TList)
NY_CLASS_IMPL(TNyJSONElements, TList)

// Where a copy or a new container will be placed: the kind of place, the array, pair or
// composite value that holds it, and its index or member word there.
struct TJSONPlace {
  // One of the linked path kinds, held as a plain byte; Link casts it back to the enum.
  Byte Kind;
  // Not owned. For a pair's value this is the pair and not the object, which is reached through
  // the pair's object_.
  TNyJSONValue* Owner;
  // For an element its position, for a member of a composite its TMemberWord; a pair's value gets
  // 0 here, as its key comes from the pair.
  UInt32 Index;
};

namespace {

// The words composite values join their members' paths with, by member.
enum TMemberWord : UInt32 {
  // These values index kMemberWords, so both lists must keep the same order and length.
  mwCode,
  mwScope,
  mwRegex,
  mwOptions,
  mwTime,
  mwIncrement,
  mwBinary,
  mwType,
  mwRef,
  mwId
};
// Indexed by TMemberWord: mwTime is 4 and gives "t", so the time of a timestamp at "a" has the
// path "a.t".
constexpr std::string_view kMemberWords[] = {"code", "scope",  "regex", "options", "t",
                                             "i",    "binary", "type",  "ref",     "id"};

// Values with fixed members that have paths of their own. They differ from objects and arrays in
// handing a path on to their members even when it did not change.
constexpr TNyJSONTags kCompositeTags =
    JSONTagSet({jtJavaCode, jtJavaScopeCode, jtRegex, jtTimestamp, jtBinary, jtDBPointer});

bool IsComposite(const TNyJSONValue* value) {
  return JSONTagIn(value->Tag, kCompositeTags);
}

// Path changes are checked with exact case, lookups without regard to case; both run through here.
bool SameKey(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? SameText(a, b) : a == b;
}

// The decimal text of an element's index.
struct TIndexText {
  // Room for the ten digits of the greatest UInt32, 4294967295. to_chars writes no terminating
  // null, so the length has to travel in the view.
  char Digits[12];
  // The view points into Digits: it is good only while this object lives and until the next call.
  std::string_view Of(UInt32 index) {
    const auto end = std::to_chars(Digits, Digits + sizeof Digits, index).ptr;
    return std::string_view(Digits, static_cast<size_t>(end - Digits));
  }
};

// The path a container had before it changed: its text, the path of a value that did not
// change, or the old path of its own container joined with its key. Built only when a member's
// old path is needed, which is rare.
struct TOldPath {
  // One of Text, Live and Up must be set before Build is called, and they are tried in that order.
  // They point at values and strings held by the callers, so an instance must not outlive the call
  // that filled it in.
  const AnsiString* Text = nullptr;
  const TNyJSONValue* Live = nullptr;
  const TOldPath* Up = nullptr;
  std::string_view Key;
  AnsiString Build() const;
};

// Assigns a member in place; a member missing on either side is left as it is.
template <class M>
void AssignMember(const M& member, const M& source) {
  if (member && source) member->Assign(source.get());
}

template <class M>
bool MembersEqual(const M& a, const M& b) {
  // Two absent members count as equal; one absent member against a present one does not.
  if (!a || !b) return !a && !b;
  return a->IsEqual(b.get());
}

// Takes a member over, making owner its parent; it keeps its path.
template <class M, class T>
void SetMember(M& slot, std::unique_ptr<T> value, TNyJSONValue* owner) {
  // The parent has to be set while value still holds the pointer, because the move on the next
  // line empties it. A null value just clears the slot.
  if (value) value->Parent = owner;
  slot = std::move(value);
}

// The member slots of a two-member value with the words their paths join with, in the order
// paths are set and searched.
template <class V, class A, class B>
struct TTwoSlots {
  // Pointers to members rather than references, so that one table can be applied to two objects at
  // once, as copying, assigning and comparing need.
  TNyJSONMember<A> V::*First;
  TMemberWord FirstWord;
  TNyJSONMember<B> V::*Second;
  TMemberWord SecondWord;
  template <class F>
  void Each(F&& f) const {
    f(First, FirstWord);
    f(Second, SecondWord);
  }
};

// The argument only selects the overload by its static type and is not read; the result is the
// same for each value of that type.
constexpr TTwoSlots<TNyJSONRegex, TNyJSONString, TNyJSONString> SlotsOf(const TNyJSONRegex*) {
  return {&TNyJSONRegex::Pattern, mwRegex, &TNyJSONRegex::Options, mwOptions};
}
constexpr TTwoSlots<TNyJSONTimestamp, TNyJSONInt32, TNyJSONInt32> SlotsOf(const TNyJSONTimestamp*) {
  return {&TNyJSONTimestamp::Time, mwTime, &TNyJSONTimestamp::Increment, mwIncrement};
}
constexpr TTwoSlots<TNyJSONBinary, TNyJSONBytes, TNyJSONInt32> SlotsOf(const TNyJSONBinary*) {
  return {&TNyJSONBinary::Data, mwBinary, &TNyJSONBinary::Subtype, mwType};
}
constexpr TTwoSlots<TNyJSONDBPointer, TNyJSONString, TNyJSONObjectId> SlotsOf(
    const TNyJSONDBPointer*) {
  return {&TNyJSONDBPointer::Ref, mwRef, &TNyJSONDBPointer::Id, mwId};
}

// Calls f(member, word) for each member a two-member value has.
template <class V, class F>
void ForTwoMembers(V* v, F&& f) {
  // The lambda is generic because the two slots can hold different types, such as the bytes and
  // the Int32 of a binary value.
  SlotsOf(v).Each([&](auto slot, UInt32 word) {
    if (v->*slot) f((v->*slot).get(), word);
  });
}

}  // namespace

// The path machinery: everything that reads or changes how a value knows its path.
struct TJSONPathOps {
  using Kind = TNyJSONValue::TPathKind;
  // The path kinds as bytes, the form in which TJSONPlace and Link take them.
  static constexpr Byte Element = TNyJSONValue::pkElement;
  static constexpr Byte PairValue = TNyJSONValue::pkPairValue;
  static constexpr Byte Member = TNyJSONValue::pkMember;

  // An unlinked value holds its whole path as text, with a null pointer standing for the empty
  // path.
  static bool Linked(const TNyJSONValue* v) { return v->pathKind_ != TNyJSONValue::pkText; }

  // The container whose path a linked value's path extends (nil: an empty path).
  static const TNyJSONValue* Container(const TNyJSONValue* v) {
    // A pair adds no level of its own: its value's path extends the path of the object the pair is
    // in. Until object_ is set this is nil and the path is the key alone.
    if (v->pathKind_ == PairValue) return static_cast<const TNyJSONPair*>(v->pathOwner_)->object_;
    return v->pathOwner_;
  }

  // The key a linked value's path ends with.
  static std::string_view Key(const TNyJSONValue* v, TIndexText& buffer) {
    // The view points into buffer for an element, into the pair's key_ for a pair's value and into
    // static text for a member. It must be used before any of these change, and v must be linked,
    // since the default case takes pathIndex_ for a member word.
    switch (v->pathKind_) {
      case Element:
        return buffer.Of(v->pathIndex_);
      case PairValue:
        return static_cast<const TNyJSONPair*>(v->pathOwner_)->key_;
      default:
        return kMemberWords[v->pathIndex_];
    }
  }

  // Climbs from v to the first value with text, then joins the keys from the top down. With a root
  // whose path is empty, key "a" and element 2 below it, the chain holds the element first and
  // then the value of "a", and the result is "a.2".
  static AnsiString Path(const TNyJSONValue* v) {
    if (!Linked(v)) return v->pathText_ ? *v->pathText_ : AnsiString();
    // The chain up to the first value that holds its path as text.
    const TNyJSONValue* chain[32];
    // Takes over beyond the fixed array, so that paths of up to 32 links need no heap memory for
    // the chain.
    std::vector<const TNyJSONValue*> more;
    size_t n = 0;
    const TNyJSONValue* top = v;
    while (top && Linked(top)) {
      if (n < std::size(chain))
        chain[n] = top;
      else
        more.push_back(top);
      ++n;
      top = Container(top);
    }
    AnsiString path = top && top->pathText_ ? *top->pathText_ : AnsiString();
    // The value collected last is the topmost, so the keys are joined from the end of the chain
    // back to v.
    for (size_t i = n; i-- > 0;) {
      const TNyJSONValue* x = i < std::size(chain) ? chain[i] : more[i - std::size(chain)];
      TIndexText buffer;
      const std::string_view key = Key(x, buffer);
      // No dot follows an empty path, so a key in a root with an empty path gives "a" and not
      // ".a". JSONJoinPath and PathEquals rely on the same rule.
      if (!path.empty()) path += '.';
      path.append(key);
    }
    return path;
  }

  // A joined path is empty only if each key on the way up and the text at the top are empty, so
  // the first key with any characters settles it.
  static bool PathIsEmpty(const TNyJSONValue* v) {
    for (; v && Linked(v); v = Container(v)) {
      TIndexText buffer;
      if (!Key(v, buffer).empty()) return false;
    }
    return !v || !v->pathText_ || v->pathText_->empty();
  }

  // Compares from the end, one key at a time.
  static bool PathEquals(const TNyJSONValue* v, std::string_view text, bool ignoreCase) {
    // Takes keys off the end of text without building the path. For "a.b.12" and element 12, the
    // key takes the last two characters, dot is 6 - 2 - 1 = 3, and "a.b" is then compared with the
    // container's path.
    for (;;) {
      if (!Linked(v))
        return SameKey(v->pathText_ ? std::string_view(*v->pathText_) : std::string_view(), text,
                       ignoreCase);
      TIndexText buffer;
      const std::string_view key = Key(v, buffer);
      const TNyJSONValue* container = Container(v);
      if (text.size() < key.size() ||
          !SameKey(text.substr(text.size() - key.size()), key, ignoreCase))
        return false;
      // The key uses up all the text, so nothing is left for the container: it must have an empty
      // path, or the real path would be longer.
      if (text.size() == key.size()) return PathIsEmpty(container);
      // container's path, ".", key; the container's path is not empty then.
      const size_t dot = text.size() - key.size() - 1;
      // A dot at position 0 would mean an empty container path, and joining puts no dot after one.
      // Without a container nothing can stand before the key either.
      if (text[dot] != '.' || dot == 0 || !container) return false;
      text = text.substr(0, dot);
      v = container;
    }
  }

  // v keeps Text as its own path.
  static void SetText(TNyJSONValue* v, AnsiString text) {
    // The text comes in by value, so a call such as SetText(v, Path(v)) has read the links before
    // they are dropped here.
    v->pathKind_ = TNyJSONValue::pkText;
    v->pathOwner_ = nullptr;
    // An empty path is stored as no string at all, which lets Place tell a value without a path by
    // its null pointer.
    if (text.empty())
      v->pathText_.reset();
    else if (v->pathText_)
      *v->pathText_ = std::move(text);
    else
      v->pathText_ = std::make_unique<AnsiString>(std::move(text));
  }

  // The text v holds as its path, taken out (empty for a linked value).
  static AnsiString TakeText(TNyJSONValue* v) {
    // Afterwards v has an empty path, so a caller must give it a new one, as Repath and Place do
    // by linking it at once.
    if (Linked(v) || !v->pathText_) return {};
    AnsiString text = std::move(*v->pathText_);
    v->pathText_.reset();
    return text;
  }

  // Replaces whatever path v had without telling its members. The owner is not kept alive by the
  // link and must outlast it, or LeavePlace must be called first.
  static void Link(TNyJSONValue* v, Byte kind, TNyJSONValue* owner, UInt32 index) {
    v->pathText_.reset();
    v->pathKind_ = static_cast<Kind>(kind);
    v->pathOwner_ = owner;
    v->pathIndex_ = index;
  }

  static void Link(TNyJSONValue* v, const TJSONPlace& place) {
    Link(v, place.Kind, place.Owner, place.Index);
  }

  // Links v as the value of pair, which is in object under its current name.
  static void LinkPairValue(TNyJSONValue* v, TNyJSONPair* pair, TNyJSONObject* object,
                            std::string_view name) {
    pair->object_ = object;
    // A kept name comes in as a view of key_ itself and needs no copying. For a name held by a
    // string object key_ is a copy taken now, which Repath later compares with the pair's name of
    // that time.
    if (name.data() != pair->key_.data()) pair->key_.assign(name);
    Link(v, PairValue, pair, 0);
  }

  // Freezes the current paths as text while the links can still be followed. Values further down
  // stay linked to v or to its pair's value, so they go on giving the same paths.
  static void LeavePlace(TNyJSONValue* v) {
    if (v->Tag == jtPair) {
      auto* pair = static_cast<TNyJSONPair*>(v);
      if (pair->object_) {
        // The value gets its path through this pair's object_, so its text must be built before
        // object_ is cleared. A value that has its own text, or is linked elsewhere, does not
        // depend on the pair and is left alone.
        TNyJSONValue* value = pair->Value.get();
        if (value && value->pathKind_ == PairValue && value->pathOwner_ == pair)
          SetText(value, Path(value));
        pair->object_ = nullptr;
      }
    }
    if (Linked(v)) SetText(v, Path(v));
  }

  // Says nothing about the index or the key; callers have to compare those themselves.
  static bool LinkedAt(const TNyJSONValue* v, Byte kind, const TNyJSONValue* owner) {
    return v->pathKind_ == kind && v->pathOwner_ == owner;
  }

  // What m.SetPath(the path of container joined with m's key there) does under the tree's
  // rules, m being in its place in container: m takes its path from the place; an object or
  // array whose path stays the same stops there; anything else passes its new path on.
  // Container holds its new path already; old is its path before, changed whether they differ.
  // For a pair's value, owner is the pair and key its name now; else owner is the container.
  static void Repath(TNyJSONValue* m, TNyJSONValue* container, Byte kind, TNyJSONValue* owner,
                     UInt32 index, std::string_view key, const TOldPath& old, bool changed) {
    TIndexText buffer;
    // Being linked to the right pair is not enough for a pair's value: the pair must also lead to
    // this container, or the climb would end in another object.
    const bool atPlace =
        LinkedAt(m, kind, owner) &&
        (kind != PairValue || static_cast<const TNyJSONPair*>(owner)->object_ == container);
    std::string_view oldKey;
    bool here = false;
    if (atPlace) {
      oldKey = Key(m, buffer);
      // Same owner but another index or key means the member has shifted, as when an element
      // linked at 3 now stands at 2, or the pair's name has changed.
      here = kind == PairValue ? oldKey == key : m->pathIndex_ == index;
    }
    AnsiString oldText;
    TOldPath mine;
    // With an unchanged key the member's path changes just when the container's does, so the flag
    // is passed through unless the member has to be relinked.
    bool moved = changed;
    if (here) {
      // The link already gives the new path, so nothing is stored. The old path is only described
      // here, as the container's old path plus this key, and is built if something below asks for
      // it.
      mine.Up = &old;
      mine.Key = oldKey;
    } else {
      // The container has its new path already, so Path(m) would mix the new path with the old
      // key; the old path is joined from old instead. This must happen before relinking, because
      // oldKey may be a view of the pair's key_, which LinkPairValue can overwrite.
      if (atPlace)
        oldText = JSONJoinPath(old.Build(), oldKey);
      else if (Linked(m))
        oldText = Path(m);
      else
        oldText = TakeText(m);
      if (kind == PairValue)
        LinkPairValue(m, static_cast<TNyJSONPair*>(owner), static_cast<TNyJSONObject*>(container),
                      key);
      else
        Link(m, kind, owner, index);
      // Now that m is linked, its path is the new one. A value that held the text "a.b" and is
      // found under key "b" of "a" has not moved, and its members need no visit unless it is a
      // composite.
      moved = !PathEquals(m, oldText, false);
      mine.Text = &oldText;
    }
    PassOn(m, mine, moved);
  }

  // The members of v after v's path was set: objects and arrays pass on a changed path only,
  // composites every path.
  static void PassOn(TNyJSONValue* v, const TOldPath& old, bool changed) {
    // Stopping here means that a member holding text of its own below an unchanged object or array
    // keeps that text.
    if ((v->Tag == jtObject || v->Tag == jtArray) && !changed) return;
    RepathMembers(v, old, changed);
  }

  // Expects v to have its new path already, with old describing the one before. Only the values of
  // an object's pairs are visited; the pairs' own paths stay as they are.
  static void RepathMembers(TNyJSONValue* v, const TOldPath& old, bool changed) {
    switch (v->Tag) {
      case jtObject: {
        auto* object = static_cast<TNyJSONObject*>(v);
        AnsiString buffer;
        for (int i = 0; i < object->Pairs.Count(); ++i) {
          TNyJSONPair* pair = object->Pairs[i];
          // The name is read afresh on each pass, so the value of a pair renamed through its
          // string object is linked under the new name. The buffer is shared by the passes, so a
          // view does not outlast its own pass.
          if (pair->Value)
            Repath(pair->Value.get(), object, PairValue, pair, 0, pair->GetNameView(buffer), old,
                   changed);
        }
        break;
      }
      case jtArray: {
        auto* array = static_cast<TNyJSONArray*>(v);
        // The position in the list is the index that counts, so elements linked at another
        // position are relinked as they are met.
        for (int i = 0; i < array->Elements.Count(); ++i)
          Repath(array->Elements[i], array, Element, array, static_cast<UInt32>(i), {}, old,
                 changed);
        break;
      }
      default:
        // Tags without members end up here too, and ForMembers then calls nothing.
        ForMembers(v, [&](TNyJSONValue* member, UInt32 word) {
          Repath(member, v, Member, v, word, {}, old, changed);
        });
        break;
    }
  }

  // The members of a composite value with their words, in the order the paths are set.
  template <class F>
  static void ForMembers(TNyJSONValue* v, F&& f) {
    // A new composite tag needs a case here, or its members would not follow when its path is set.
    switch (v->Tag) {
      case jtJavaCode:
      case jtJavaScopeCode: {
        auto* code = static_cast<TNyJSONJavaCode*>(v);
        if (code->Code) f(code->Code.get(), mwCode);
        if (v->Tag == jtJavaScopeCode) {
          auto* scoped = static_cast<TNyJSONJavaScopeCode*>(v);
          if (scoped->Scope) f(scoped->Scope.get(), mwScope);
        }
        break;
      }
      case jtRegex:
        ForTwoMembers(static_cast<TNyJSONRegex*>(v), f);
        break;
      case jtTimestamp:
        ForTwoMembers(static_cast<TNyJSONTimestamp*>(v), f);
        break;
      case jtBinary:
        ForTwoMembers(static_cast<TNyJSONBinary*>(v), f);
        break;
      case jtDBPointer:
        ForTwoMembers(static_cast<TNyJSONDBPointer*>(v), f);
        break;
      default:
        break;
    }
  }

  // SetPath of a value without members, or of a pair.
  static void SetOwnPath(TNyJSONValue* v, AnsiString text) {
    // When the place already gives this path, the link stays, so that the value goes on following
    // its container. Any other text breaks the link.
    if (Linked(v) && PathEquals(v, text, false)) return;
    SetText(v, std::move(text));
  }

  // SetPath of an object or array.
  static void SetContainerPath(TNyJSONValue* v, AnsiString text) {
    // Nothing below can need a change, and a linked container keeps its link.
    if (PathEquals(v, text, false)) return;
    // Read before SetText, which drops the link or text the old path comes from. Members not yet
    // linked are compared with their new paths during the walk that follows.
    const AnsiString old = Path(v);
    SetText(v, std::move(text));
    TOldPath o;
    o.Text = &old;
    RepathMembers(v, o, true);
  }

  // SetPath of a composite value: its members get their paths even when it keeps its own.
  static void SetCompositePath(TNyJSONValue* v, AnsiString text) {
    const AnsiString old = Path(v);
    const bool changed = old != text;
    // A linked value that already has this path keeps its link. The comparison has to come first,
    // as text is moved away here.
    if (changed || !Linked(v)) SetText(v, std::move(text));
    TOldPath o;
    o.Text = &old;
    RepathMembers(v, o, changed);
  }

  // Puts m in its place as AddPair and AddElement do: m takes the place's path, and passes it
  // on unless it had that path already (a composite passes it on in any case).
  static void Place(TNyJSONValue* m, TNyJSONValue* container, Byte kind, TNyJSONValue* owner,
                    UInt32 index, std::string_view key) {
    // True for a value that was linked before it was added, as CopyTree and JSONPlaceAhead do; it
    // then needs no new link and no path text.
    bool here = LinkedAt(m, kind, owner);
    if (here) {
      if (kind == PairValue) {
        const auto* pair = static_cast<const TNyJSONPair*>(owner);
        // A kept name is the key itself.
        here = pair->object_ == container &&
               ((key.data() == pair->key_.data() && key.size() == pair->key_.size()) ||
                pair->key_ == key);
      } else
        here = m->pathIndex_ == index;
    }
    if (here) {
      // Placed ahead: only a composite passes its (unchanged) path on.
      if (IsComposite(m)) {
        // The path is the one m has now, so old and new are the same and Live can stand for it.
        // The walk still links members that are not in their places.
        TOldPath o;
        o.Live = m;
        RepathMembers(m, o, false);
      }
      return;
    }
    if (!Linked(m) && !m->pathText_ && m->Tag != jtObject && m->Tag != jtArray && !IsComposite(m)) {
      // No path yet and nothing below to pass one to: the place's path is all there is to it.
      if (kind == PairValue)
        LinkPairValue(m, static_cast<TNyJSONPair*>(owner), static_cast<TNyJSONObject*>(container),
                      key);
      else
        Link(m, kind, owner, index);
      return;
    }
    // Taken before linking, since Link throws the value's text away.
    AnsiString oldText = Linked(m) ? Path(m) : TakeText(m);
    if (kind == PairValue)
      LinkPairValue(m, static_cast<TNyJSONPair*>(owner), static_cast<TNyJSONObject*>(container),
                    key);
    else
      Link(m, kind, owner, index);
    // Compares the path the new place gives with the one m had. For a value that held "x" and is
    // put under "b" of "a", this checks "a.b" against "x", finds them different and passes the
    // change down.
    const bool equal = PathEquals(m, oldText, false);
    if (equal && !IsComposite(m)) return;
    TOldPath o;
    o.Text = &oldText;
    if (m->Tag == jtObject || m->Tag == jtArray || IsComposite(m)) RepathMembers(m, o, !equal);
  }

  static std::unique_ptr<TNyJSONValue> CopyOf(const TNyJSONValue* v, TNyJSONValue* parent,
                                              void* context, const TJSONPlace* place) {
    return v->CopyTree(parent, context, place);
  }

  template <class T>
  static std::unique_ptr<T> CopyMember(const TNyJSONMember<T>& member, TNyJSONValue* owner,
                                       void* context, UInt32 word) {
    if (!member) return nullptr;
    // Lives only for the length of the call; CopyTree copies its fields into the link rather than
    // keeping a pointer to it.
    const TJSONPlace place{Member, owner, word};
    return std::unique_ptr<T>(
        static_cast<T*>(CopyOf(member.get(), owner, context, &place).release()));
  }

  // While this is set, AssignBase leaves the path alone, because the copy gets its path by a link
  // or as text afterwards.
  static void SetCopying(TNyJSONValue* v, bool on) { v->copying_ = on; }
};

// Climbs through Up until it reaches a text or a living value. With "a" at the top and the key "b"
// it gives "a.b".
AnsiString TOldPath::Build() const {
  if (Text) return *Text;
  if (Live) return Live->Path();
  return JSONJoinPath(Up->Build(), Key);
}

namespace {

// The member when its path matches, else nil.
TNyJSONValue* MatchPath(const TNyJSONValue* member, std::string_view path) {
  // The searches are const but hand out values that can be changed, which is why the const is cast
  // away in this one spot.
  return member && member->PathEquals(path, true) ? const_cast<TNyJSONValue*>(member) : nullptr;
}

// Declared ahead because FindInPair and FindIn call each other.
TNyJSONValue* FindIn(const TNyJSONValue* value, std::string_view path);

// The first member of a two-member value whose path matches, else nil.
template <class V>
TNyJSONValue* MatchTwoMembers(const V* value, std::string_view path) {
  TNyJSONValue* found = nullptr;
  ForTwoMembers(value, [&](const TNyJSONValue* member, UInt32) {
    // ForTwoMembers cannot stop early, so the test keeps the first match from being replaced by
    // the second.
    if (!found) found = MatchPath(member, path);
  });
  return found;
}

TNyJSONValue* FindInPair(const TNyJSONPair* pair, std::string_view path) {
  TNyJSONValue* value = pair->Value.get();
  if (!value) return nullptr;
  AnsiString buffer;
  // Matches either the full path or the pair's bare name, at each depth. In {"a": {"b": 1}, "b":
  // 2}, with an empty root path, looking for "b" enters "a" first and returns 1, because the inner
  // name matches before the outer pair is reached.
  if (value->PathEquals(path, true) || SameText(pair->GetNameView(buffer), path)) return value;
  return FindIn(value, path);
}

// Searches depth first in stored order and returns the first match. The value passed in is not
// itself compared; callers that want that do it before the call.
TNyJSONValue* FindIn(const TNyJSONValue* value, std::string_view path) {
  switch (value->Tag) {
    case jtObject: {
      const auto* object = static_cast<const TNyJSONObject*>(value);
      for (int i = 0; i < object->Pairs.Count(); ++i)
        if (TNyJSONValue* found = FindInPair(object->Pairs[i], path)) return found;
      return nullptr;
    }
    case jtPair:
      return FindInPair(static_cast<const TNyJSONPair*>(value), path);
    case jtArray: {
      const auto* array = static_cast<const TNyJSONArray*>(value);
      for (int i = 0; i < array->Elements.Count(); ++i) {
        TNyJSONValue* element = array->Elements[i];
        // An element is matched by its full path only, such as "list.0"; its bare index does not
        // find it. Pairs inside the element can still match by name.
        if (element->PathEquals(path, true)) return element;
        if (TNyJSONValue* found = FindIn(element, path)) return found;
      }
      return nullptr;
    }
    case jtJavaCode:
      return MatchPath(static_cast<const TNyJSONJavaCode*>(value)->Code.get(), path);
    case jtJavaScopeCode: {
      const auto* code = static_cast<const TNyJSONJavaScopeCode*>(value);
      if (TNyJSONValue* found = MatchPath(code->Code.get(), path)) return found;
      // The scope is an object, so unlike the code text it is first compared itself and then
      // searched through.
      if (!code->Scope) return nullptr;
      if (TNyJSONValue* found = MatchPath(code->Scope.get(), path)) return found;
      return FindIn(code->Scope.get(), path);
    }
    case jtRegex:
      return MatchTwoMembers(static_cast<const TNyJSONRegex*>(value), path);
    case jtTimestamp:
      return MatchTwoMembers(static_cast<const TNyJSONTimestamp*>(value), path);
    case jtBinary:
      return MatchTwoMembers(static_cast<const TNyJSONBinary*>(value), path);
    case jtDBPointer:
      return MatchTwoMembers(static_cast<const TNyJSONDBPointer*>(value), path);
    default:
      return nullptr;
  }
}

}  // namespace

AnsiString JSONJoinPath(std::string_view ContainerPath, std::string_view Name) {
  // With no container path the name stands alone, so the result has no leading dot: "" and "a"
  // give "a", while "a" and "b" give "a.b".
  if (ContainerPath.empty()) return AnsiString(Name);
  AnsiString path;
  path.reserve(ContainerPath.size() + 1 + Name.size());
  path.append(ContainerPath);
  path += '.';
  path.append(Name);
  return path;
}

// To be called while the containers above Value still exist, since its path is read through them
// one last time.
void JSONLeavePlace(TNyJSONValue* Value) {
  TJSONPathOps::LeavePlace(Value);
}

// Links a value before it is added, so that AddPair finds it in place. Any path it had is dropped
// and its members are not told, so it suits a new value without members that hold paths as text.
void JSONPlaceAhead(TNyJSONValue* Value, TNyJSONPair* Pair, TNyJSONObject* Object) {
  AnsiString buffer;
  TJSONPathOps::LinkPairValue(Value, Pair, Object, Pair->GetNameView(buffer));
}

// Index has to be the position AddElement will use, which is the element count at that time; with
// any other index AddElement links the value again.
void JSONPlaceAhead(TNyJSONValue* Value, TNyJSONArray* Array, Int32 Index) {
  TJSONPathOps::Link(Value, TJSONPathOps::Element, Array, static_cast<UInt32>(Index));
}

// From here on the scope's path is that of Code followed by "scope", whatever path Code is given
// later.
void JSONPlaceAheadAsScope(TNyJSONObject* Value, TNyJSONJavaScopeCode* Code) {
  TJSONPathOps::Link(Value, TJSONPathOps::Member, Code, mwScope);
}

std::unique_ptr<TNyJSONValue> TNyJSONValueClass::Create(TNyJSONValue*) const {
  AbstractError();
}

// ---- TNyJSONValue ----

TNyJSONValue::~TNyJSONValue() = default;

AnsiString TNyJSONValue::Path() const {
  return TJSONPathOps::Path(this);
}

bool TNyJSONValue::PathEquals(std::string_view Text, bool IgnoreCase) const {
  return TJSONPathOps::PathEquals(this, Text, IgnoreCase);
}

void TNyJSONValue::SetSize(Int32 Value) {
  Size = Value;
}

// The general answer is the value's serialized form. String classes return their plain text
// instead, while numbers and decimals come back to this method.
AnsiString TNyJSONValue::GetAsString() const {
  TJSONSerializer serializer;
  return serializer.ToText(this);
}

void* TNyJSONValue::GetValuePtr() {
  throw Exception(SJSONCannotAccessValuePtr);
}

// Serves values without members, and pairs. Objects, arrays and composites override it to hand the
// path on.
void TNyJSONValue::SetPath(AnsiString Value) {
  TJSONPathOps::SetOwnPath(this, std::move(Value));
}

std::unique_ptr<TNyJSONValue> TNyJSONValue::Clone(TNyJSONValue* Parent, void* Context) const {
  // No place is given, so the copy starts out with an empty path of its own. The text set next is
  // the original's full path, and since members copied into a container or composite are linked to
  // it, they follow that text.
  std::unique_ptr<TNyJSONValue> copy = CopyTree(Parent, Context, nullptr);
  TJSONPathOps::SetText(copy.get(), Path());
  return copy;
}

std::unique_ptr<TNyJSONValue> TNyJSONValue::CopyTree(TNyJSONValue*, void*,
                                                     const TJSONPlace*) const {
  AbstractError();
}

template <class T>
std::unique_ptr<TNyJSONValue> TNyJSONValue::CopyByAssign(const T* self, TNyJSONValue* parent,
                                                         void* context, const TJSONPlace* place) {
  std::unique_ptr<TNyJSONValue> copy = std::make_unique<T>(parent);
  // Keeps Assign from building the source's path as text, which the link below would only throw
  // away. Without a place the copy's path stays empty until the caller sets it.
  copy->copying_ = true;
  copy->Assign(self);
  copy->copying_ = false;
  copy->Context = context;
  if (place) TJSONPathOps::Link(copy.get(), *place);
  return copy;
}

void TNyJSONValue::AssignBase(const TNyJSONValue* source) {
  // SetPath is virtual, so for an object, array or composite this also brings the members' paths
  // up to date.
  if (!copying_) SetPath(source->Path());
  Size = source->Size;
}

void TNyJSONValue::Assign(const TNyJSONValue* Source) {
  if (!Source) throw EInvalidCast(SInvalidCast);
  AssignBase(Source);
}

// The tags must be the same, so an Int32 of 1 does not equal an Int64 of 1. The overrides call
// this first, which is what allows their casts of Other.
bool TNyJSONValue::IsEqual(const TNyJSONValue* Other) const {
  return Other && Other->Tag == Tag;
}

// ---- null, undefined, min and max key ----

std::unique_ptr<TNyJSONValue> TNyJSONNull::CopyTree(TNyJSONValue* Parent, void* Context,
                                                    const TJSONPlace* Place) const {
  // Meta gives the class of the actual value, so undefined, min key and max key are copied by this
  // one method without overrides.
  std::unique_ptr<TNyJSONValue> copy = Meta()->Create(Parent);
  TJSONPathOps::SetCopying(copy.get(), true);
  copy->Assign(this);
  TJSONPathOps::SetCopying(copy.get(), false);
  copy->Context = Context;
  if (Place) TJSONPathOps::Link(copy.get(), *Place);
  return copy;
}

// ---- strings ----

AnsiString TNyJSONString::GetAsString() const {
  return GetAsAnsiString();
}

bool TNyJSONString::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONString*>(Other);
  // The left side decides the form of the comparison and the right side is converted to it, so a
  // narrow and a wide string with the same text can be equal.
  if (StringType == jsWideString) return GetAsWideString() == other->GetAsWideString();
  return GetAsAnsiString() == other->GetAsAnsiString();
}

// The text accessors of this base class raise, so a concrete string class has to override those it
// is used through.
AnsiString TNyJSONString::GetAsAnsiString() const {
  throw Exception(Format(SJSONFunctionNotOverriden, {"TNyJSONString.GetAsAnsiString"}));
}

void TNyJSONString::SetAsAnsiString(AnsiString) {
  throw Exception(Format(SJSONProcedureNotOverriden, {"TNyJSONString.SetAsAnsiString"}));
}

WideString TNyJSONString::GetAsWideString() const {
  throw Exception(Format(SJSONFunctionNotOverriden, {"TNyJSONString.GetAsWideString"}));
}

void TNyJSONString::SetAsWideString(WideString) {
  throw Exception(Format(SJSONProcedureNotOverriden, {"TNyJSONString.SetAsWideString"}));
}

void TNyJSONString::SetLength(Int32 Value) {
  Size = Value;
}

// Value is UTF-8 and is decoded only for wide strings.
void TNyJSONString::SetAsString(std::string_view Value) {
  if (StringType == jsWideString)
    SetAsWideString(UTF8Decode(Value));
  else
    SetAsAnsiString(AnsiString(Value));
}

TNyJSONAnsiString::TNyJSONAnsiString(TNyJSONValue* Parent, std::string_view Value)
    : TNyJSONAnsiString(Parent) {
  SetAsString(Value);
}

std::unique_ptr<TNyJSONValue> TNyJSONAnsiString::CopyTree(TNyJSONValue* Parent, void* Context,
                                                          const TJSONPlace* Place) const {
  return CopyByAssign(this, Parent, Context, Place);
}

void TNyJSONAnsiString::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONString>(Source);
  // Has to come first: it copies the source's Size, which SetAsString then replaces with the one
  // for narrow text. For "abc" from a wide string, 8 becomes 4.
  AssignBase(source);
  SetAsString(source->GetAsAnsiString());
}

void TNyJSONAnsiString::SetAsAnsiString(AnsiString Value) {
  this->Value = std::move(Value);
  // Counts the text's bytes and one for a terminating null: "abc" gives 4 and the empty string 1.
  Size = static_cast<Int32>(this->Value.size()) + 1;
}

WideString TNyJSONAnsiString::GetAsWideString() const {
  return UTF8Decode(Value);
}

void TNyJSONAnsiString::SetAsWideString(WideString Value) {
  SetAsAnsiString(UTF8Encode(Value));
}

void TNyJSONAnsiString::SetLength(Int32 Value) {
  Size = Value;
  // A greater length pads the text with null characters, a smaller one cuts it, and zero or less
  // empties it.
  this->Value.resize(Value > 0 ? static_cast<size_t>(Value) : 0);
}

TNyJSONWideString::TNyJSONWideString(TNyJSONValue* Parent, std::string_view Value)
    : TNyJSONWideString(Parent) {
  SetAsString(Value);
}

std::unique_ptr<TNyJSONValue> TNyJSONWideString::CopyTree(TNyJSONValue* Parent, void* Context,
                                                          const TJSONPlace* Place) const {
  return CopyByAssign(this, Parent, Context, Place);
}

void TNyJSONWideString::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONString>(Source);
  AssignBase(source);
  // Wide text is taken over directly, without a detour through UTF-8.
  if (source->StringType == jsWideString)
    SetAsWideString(source->GetAsWideString());
  else
    SetAsString(source->GetAsAnsiString());
}

AnsiString TNyJSONWideString::GetAsAnsiString() const {
  return UTF8Encode(Value);
}

void TNyJSONWideString::SetAsAnsiString(AnsiString Value) {
  SetAsWideString(UTF8Decode(Value));
}

void TNyJSONWideString::SetAsWideString(WideString Value) {
  this->Value = std::move(Value);
  // Two bytes for each character and two for the terminator: "abc" gives 3 * 2 + 2 = 8.
  Size = static_cast<Int32>(this->Value.size()) * 2 + 2;
}

void TNyJSONWideString::SetLength(Int32 Value) {
  Size = Value;
  this->Value.resize(Value > 0 ? static_cast<size_t>(Value) : 0);
}

// A number is kept as its text, so its digits stay as they were given; ValueTag travels beside it.
TNyJSONNumber::TNyJSONNumber(TNyJSONValue* Parent, std::string_view Value, TNyJSONTag ValueTag)
    : TNyJSONAnsiString(Parent, jtNumber, 2, AnsiString()), ValueTag(ValueTag) {
  SetAsString(Value);
}

// Skips the plain text a string would return and goes back to the serialized form.
AnsiString TNyJSONNumber::GetAsString() const {
  return TNyJSONValue::GetAsString();
}

std::unique_ptr<TNyJSONValue> TNyJSONNumber::CopyTree(TNyJSONValue* Parent, void* Context,
                                                      const TJSONPlace* Place) const {
  return CopyByAssign(this, Parent, Context, Place);
}

void TNyJSONNumber::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONNumber>(Source);
  TNyJSONAnsiString::Assign(source);
  ValueTag = source->ValueTag;
}

// Compares text, not magnitude: "1" and "1.0" differ, and so do equal texts with different value
// tags.
bool TNyJSONNumber::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONString::IsEqual(Other) &&
         static_cast<const TNyJSONNumber*>(Other)->ValueTag == ValueTag;
}

AnsiString TNyJSONDecimal128::GetAsString() const {
  return TNyJSONValue::GetAsString();
}

std::unique_ptr<TNyJSONValue> TNyJSONDecimal128::CopyTree(TNyJSONValue* Parent, void* Context,
                                                          const TJSONPlace* Place) const {
  return CopyByAssign(this, Parent, Context, Place);
}

// ---- scalars ----

std::unique_ptr<TNyJSONValue> TNyJSONBoolean::CopyTree(TNyJSONValue* Parent, void* Context,
                                                       const TJSONPlace* Place) const {
  return CopyByAssign(this, Parent, Context, Place);
}

void TNyJSONBoolean::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONBoolean>(Source);
  AssignBase(source);
  Value = source->Value;
}

bool TNyJSONBoolean::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONBoolean*>(Other)->Value == Value;
}

std::unique_ptr<TNyJSONValue> TNyJSONObjectId::CopyTree(TNyJSONValue* Parent, void* Context,
                                                        const TJSONPlace* Place) const {
  return CopyByAssign(this, Parent, Context, Place);
}

void TNyJSONObjectId::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONObjectId>(Source);
  AssignBase(source);
  Value = source->Value;
}

bool TNyJSONObjectId::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONObjectId*>(Other)->Value == Value;
}

void TNyJSONObjectId::SetValue(const TJSONObjectId& Id) {
  Value = Id;
  // An ObjectId takes 12 bytes.
  Size = 12;
}

// Copying and assigning are the same for these scalars. Comparing is written out for each, because
// doubles need their own rule.
#define NY_JSON_SCALAR_OPS(Name)                                                    \
  std::unique_ptr<TNyJSONValue> Name::CopyTree(TNyJSONValue* Parent, void* Context, \
                                               const TJSONPlace* Place) const {     \
    return CopyByAssign(this, Parent, Context, Place);                              \
  }                                                                                 \
  void Name::Assign(const TNyJSONValue* Source) {                                   \
    const auto* source = SourceAs<Name>(Source);                                    \
    AssignBase(source);                                                             \
    Value = source->Value;                                                          \
  }

NY_JSON_SCALAR_OPS(TNyJSONInt32)
NY_JSON_SCALAR_OPS(TNyJSONInt64)
NY_JSON_SCALAR_OPS(TNyJSONDateTime)
NY_JSON_SCALAR_OPS(TNyJSONDouble)
#undef NY_JSON_SCALAR_OPS

bool TNyJSONInt32::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONInt32*>(Other)->Value == Value;
}

bool TNyJSONInt64::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONInt64*>(Other)->Value == Value;
}

bool TNyJSONDateTime::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONDateTime*>(Other)->Value == Value;
}

bool TNyJSONDouble::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const Double other = static_cast<const TNyJSONDouble*>(Other)->Value;
  // NaN is not equal to itself under ==, so without the second test a copy of a NaN would differ
  // from its original.
  return other == Value || (std::isnan(other) && std::isnan(Value));
}

// Unlike the base method this changes the data as well, so Size and the bytes stay in step for
// sizes of zero and above.
void TNyJSONBytes::SetSize(Int32 Value) {
  Size = Value;
  this->Value.resize(Value > 0 ? static_cast<size_t>(Value) : 0);
}

std::unique_ptr<TNyJSONValue> TNyJSONBytes::CopyTree(TNyJSONValue* Parent, void* Context,
                                                     const TJSONPlace* Place) const {
  return CopyByAssign(this, Parent, Context, Place);
}

void TNyJSONBytes::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONBytes>(Source);
  AssignBase(source);
  SetValue(source->Value);
}

bool TNyJSONBytes::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) && static_cast<const TNyJSONBytes*>(Other)->Value == Value;
}

void TNyJSONBytes::SetValue(TBytes Bytes) {
  Value = std::move(Bytes);
  Size = static_cast<Int32>(Value.size());
}

// ---- pairs ----

void TNyJSONPair::CopyName(const TNyJSONPair* source, TNyJSONPair* copy, void* context) {
  // A name is held in one of two forms: as text in the pair (nameKept_, with key_) or as a string
  // object. Copying keeps the form, so a kept name needs no string object here.
  if (source->nameKept_) {
    // What a clone of the string would be: its text assigned, which sizes it anew.
    copy->SetNameText(source->key_, static_cast<Int32>(source->key_.size()) + 1);
    // Set after SetNameText, which fills nameContext_ from the copy's own Context.
    copy->nameContext_ = context;
  } else if (source->Name) {
    copy->SetName(std::unique_ptr<TNyJSONString>(
        static_cast<TNyJSONString*>(source->Name->Clone(copy, context).release())));
  }
}

// ---- names ----

TNyJSONString* TNyJSONName::Make() const {
  // Turns a kept name into a string object. Although const, it changes the pair, so code that only
  // reads a name can still alter the state it is held in.
  if (!pair_->nameKept_) return nullptr;
  auto name = std::make_unique<TNyJSONAnsiString>(pair_);
  name->Context = pair_->nameContext_;
  // Written to the field directly, not through SetAsAnsiString, so that Size below stays the size
  // the pair recorded.
  name->Value = pair_->key_;
  name->Size = pair_->nameSize_;
  string_ = name.release();
  // From now on the string object holds the name. key_ stays filled because the path of the pair's
  // value may still be read from it.
  pair_->nameKept_ = false;
  return string_;
}

// The caller becomes the owner of the string and the pair no longer refers to it.
TNyJSONString* TNyJSONName::release() {
  TNyJSONString* name = get();
  string_ = nullptr;
  return name;
}

void TNyJSONName::reset(TNyJSONString* Value) {
  // The new pointer is in place before the old string is deleted. Clearing nameKept_ means that a
  // reset to null leaves the pair without any name, not with its kept text.
  TNyJSONString* old = string_;
  string_ = Value;
  pair_->nameKept_ = false;
  delete old;
}

// ---- pairs ----

TNyJSONPair::TNyJSONPair(TNyJSONValue* Parent, std::string_view Name, bool IsWide)
    : TNyJSONPair(Parent) {
  // Only a wide name needs its string object at once; a narrow one stays as text in the pair until
  // Make is called.
  if (IsWide)
    this->Name = std::make_unique<TNyJSONWideString>(this, Name);
  else
    SetNameText(Name, static_cast<Int32>(Name.size()) + 1);
}

void TNyJSONPair::SetNameText(std::string_view Text, Int32 Size) {
  // key_ is also where the value's path comes from: a renamed pair's value keeps its path.
  if (TNyJSONValue* value = Value.get())
    if (TJSONPathOps::LinkedAt(value, TJSONPathOps::PairValue, this)) JSONLeavePlace(value);
  key_.assign(Text);  // before the old name goes: Text may be its text
  // This clears nameKept_, so the flag can only be set after it, at the end.
  Name.reset();
  nameSize_ = Size;
  nameContext_ = Context;
  nameKept_ = true;
}

// Gives access to narrow text without making a string object, reading string_ directly for that
// reason. The result is nil for a wide or missing name, and the pointer is good only until the
// name changes.
const AnsiString* TNyJSONPair::NameAnsiText() const {
  if (nameKept_) return &key_;
  const TNyJSONString* name = Name.string_;
  if (!name || name->StringType == jsWideString || !Is<TNyJSONAnsiString>(name)) return nullptr;
  return &static_cast<const TNyJSONAnsiString*>(name)->Value;
}

std::unique_ptr<TNyJSONValue> TNyJSONPair::CopyTree(TNyJSONValue* Parent, void* Context,
                                                    const TJSONPlace* Place) const {
  auto copy = std::make_unique<TNyJSONPair>(Parent);
  copy->Context = Context;
  CopyName(this, copy.get(), Context);
  // Outside an object the value's copy keeps the original's path, as a clone does.
  if (Value) copy->SetValue(Value->Clone(copy.get(), Context));
  TJSONPathOps::SetText(copy.get(), Path());
  copy->Size = Size;
  // Linking drops the text set above, so a pair copied into a place follows its new container.
  if (Place) TJSONPathOps::Link(copy.get(), *Place);
  return copy;
}

void TNyJSONPair::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONPair>(Source);
  AssignBase(source);
  AssignMember(Name, source->Name);
  AssignMember(Value, source->Value);
}

// Names are compared with exact case here, whereas FindPair ignores case.
bool TNyJSONPair::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONPair*>(Other);
  // Kept names are compared as the strings they stand for, without making them.
  const auto wideOf = [](const TNyJSONPair* pair) {
    return pair->nameKept_ ? UTF8Decode(pair->key_) : pair->Name->GetAsWideString();
  };
  if (!Name || !other->Name) {
    if (Name || other->Name) return false;
  } else if (!nameKept_ && Name->StringType == jsWideString) {
    if (wideOf(this) != wideOf(other)) return false;
  } else {
    AnsiString mine, theirs;
    // Each side needs its own buffer, since both names may have to be converted and the views
    // would otherwise share one text.
    if (GetNameView(mine) != other->GetNameView(theirs)) return false;
  }
  return MembersEqual(Value, other->Value);
}

void TNyJSONPair::SetName(std::unique_ptr<TNyJSONString> Value) {
  SetMember(Name, std::move(Value), this);
}

// Sets the parent only. The value's path follows when AddPair or a change of the object's path
// puts it in place.
void TNyJSONPair::SetValue(std::unique_ptr<TNyJSONValue> Value) {
  SetMember(this->Value, std::move(Value), this);
}

AnsiString TNyJSONPair::GetName() const {
  AnsiString buffer;
  return AnsiString(GetNameView(buffer));
}

// The view points into key_, the name's string object or Buffer, so it is good only until the name
// changes or Buffer is reused. A missing name gives an empty view.
std::string_view TNyJSONPair::GetNameView(AnsiString& Buffer) const {
  if (nameKept_) return key_;
  if (!Name) return {};
  if (Name->ClassType() == TNyJSONAnsiString::StaticClass() || Is<TNyJSONAnsiString>(Name.get()))
    return static_cast<const TNyJSONAnsiString*>(Name.get())->Value;
  Buffer = Name->GetAsAnsiString();
  return Buffer;
}

// ---- objects ----

void TNyJSONObject::SetPath(AnsiString Value) {
  TJSONPathOps::SetContainerPath(this, std::move(Value));
}

std::unique_ptr<TNyJSONValue> TNyJSONObject::CopyTree(TNyJSONValue* Parent, void* Context,
                                                      const TJSONPlace* Place) const {
  auto copy = std::make_unique<TNyJSONObject>(Parent);
  copy->Context = Context;
  // Linked before the pairs are copied, so that paths read through the copy lead to its final
  // place from the start.
  if (Place) TJSONPathOps::Link(copy.get(), *Place);
  copy->Pairs.SetCapacity(Pairs.Count());
  for (int i = 0; i < Pairs.Count(); ++i) {
    const TNyJSONPair* pair = Pairs[i];
    // The pair's value is copied where it will be, as the value of the copied pair.
    auto pc = std::make_unique<TNyJSONPair>(copy.get());
    pc->Context = Context;
    // The name must be there before the value is linked, because the value's key is taken from it.
    TNyJSONPair::CopyName(pair, pc.get(), Context);
    if (pair->Value) {
      AnsiString buffer;
      const TJSONPlace place{TJSONPathOps::PairValue, pc.get(), 0};
      std::unique_ptr<TNyJSONValue> value =
          TJSONPathOps::CopyOf(pair->Value.get(), pc.get(), Context, &place);
      // The place used for copying named the pair but not its object. Filling in both here lets
      // AddPair find the value in place, so no paths have to be built or compared.
      TJSONPathOps::LinkPairValue(value.get(), pc.get(), copy.get(), pc->GetNameView(buffer));
      pc->SetValue(std::move(value));
    }
    // AddPair sets the path of the pair's value but not that of the pair, so the pair's own path
    // is carried over as text.
    TJSONPathOps::SetText(pc.get(), pair->Path());
    pc->Size = pair->Size;
    copy->AddPair(std::move(pc));
  }
  copy->Size = Size;
  return copy;
}

void TNyJSONObject::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONObject>(Source);
  AssignBase(source);
  for (int i = 0; i < Pairs.Count(); ++i) {
    TNyJSONPair* pair = Pairs[i];
    // Updates only pairs that have a counterpart of the same name, ignoring case; pairs are
    // neither added nor removed.
    if (const TNyJSONPair* other = source->FindPair(pair->GetName())) pair->Assign(other);
  }
}

bool TNyJSONObject::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONObject*>(Other);
  if (other->Pairs.Count() != Pairs.Count()) return false;
  // Order counts: {"a": 1, "b": 2} does not equal {"b": 2, "a": 1}.
  for (int i = 0; i < Pairs.Count(); ++i)
    if (!Pairs[i]->IsEqual(other->Pairs[i])) return false;
  return true;
}

void TNyJSONObject::AddPair(std::unique_ptr<TNyJSONPair> Pair) {
  if (!Pair) throw JSONException(SJSONInvalidValue);
  Pair->Parent = this;
  // The pair may still lack a value; one set later is put in place when the object's path changes.
  if (TNyJSONValue* value = Pair->Value.get()) {
    AnsiString buffer;
    TJSONPathOps::Place(value, this, TJSONPathOps::PairValue, Pair.get(), 0,
                        Pair->GetNameView(buffer));
  }
  // The list has the pointer before Pair gives it up, so a failure while adding still frees the
  // pair. Names are not checked for duplicates.
  Pairs.AddItem(Pair.get());
  Pair.release();
}

// Walks the pairs in order, so among duplicate names the first one added is found.
TNyJSONPair* TNyJSONObject::FindPair(std::string_view Name) const {
  AnsiString buffer;
  for (int i = 0; i < Pairs.Count(); ++i) {
    TNyJSONPair* pair = Pairs[i];
    if (SameText(pair->GetNameView(buffer), Name)) return pair;
  }
  return nullptr;
}

void TNyJSONObject::RemovePair(TNyJSONPair* Pair) {
  const int index = Pairs.IndexOf(Pair);
  // A pair that is not in this object is ignored. The other values' paths depend on keys, not
  // positions, so none of them needs a new link.
  if (index >= 0) Pairs.Delete(index);
}

TNyJSONValue* TNyJSONObject::FindValue(std::string_view Path) const {
  return FindIn(this, Path);
}

// ---- arrays ----

void TNyJSONArray::SetPath(AnsiString Value) {
  TJSONPathOps::SetContainerPath(this, std::move(Value));
}

std::unique_ptr<TNyJSONValue> TNyJSONArray::CopyTree(TNyJSONValue* Parent, void* Context,
                                                     const TJSONPlace* Place) const {
  auto copy = std::make_unique<TNyJSONArray>(Parent);
  copy->Context = Context;
  if (Place) TJSONPathOps::Link(copy.get(), *Place);
  copy->Elements.SetCapacity(Elements.Count());
  for (int i = 0; i < Elements.Count(); ++i) {
    // Elements are added in order, so i is also the count AddElement sees, and it finds each copy
    // already in place.
    const TJSONPlace place{TJSONPathOps::Element, copy.get(), static_cast<UInt32>(i)};
    copy->AddElement(TJSONPathOps::CopyOf(Elements[i], copy.get(), Context, &place));
  }
  copy->Size = Size;
  return copy;
}

void TNyJSONArray::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONArray>(Source);
  AssignBase(source);
  // Only positions present on both sides are assigned: with three elements here and five in the
  // source, the first three are updated and the length stays three.
  const int n = std::min(Elements.Count(), source->Elements.Count());
  for (int i = 0; i < n; ++i) Elements[i]->Assign(source->Elements[i]);
}

bool TNyJSONArray::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto* other = static_cast<const TNyJSONArray*>(Other);
  if (other->Elements.Count() != Elements.Count()) return false;
  for (int i = 0; i < Elements.Count(); ++i)
    if (!Elements[i]->IsEqual(other->Elements[i])) return false;
  return true;
}

Int32 TNyJSONArray::AddElement(std::unique_ptr<TNyJSONValue> Value) {
  if (!Value) throw JSONException(SJSONInvalidValue);
  // The count before adding is the position the new element is about to get.
  TJSONPathOps::Place(Value.get(), this, TJSONPathOps::Element, this,
                      static_cast<UInt32>(Elements.Count()), {});
  const Int32 index = Elements.AddItem(Value.get());
  // Given up only after the list has taken the pointer, so a failure in AddItem does not leak the
  // value.
  Value.release();
  return index;
}

void TNyJSONArray::RemoveElement(TNyJSONValue* Value) {
  const int index = Elements.IndexOf(Value);
  if (index < 0) return;
  Elements.Delete(index);
  // The others get the paths of their positions; this array's path stays.
  TOldPath old;
  old.Live = this;
  // Elements before index keep their positions. When element 1 of "list" is removed, the one
  // linked at 2 now stands at 1, and Repath joins its old path "list.2", links it at "list.1" and
  // passes the change on.
  for (int i = index; i < Elements.Count(); ++i)
    TJSONPathOps::Repath(Elements[i], this, TJSONPathOps::Element, this, static_cast<UInt32>(i), {},
                         old, false);
}

// ---- composite typed values ----

void TNyJSONJavaCode::SetPath(AnsiString Value) {
  TJSONPathOps::SetCompositePath(this, std::move(Value));
}

std::unique_ptr<TNyJSONValue> TNyJSONJavaCode::CopyTree(TNyJSONValue* Parent, void* Context,
                                                        const TJSONPlace* Place) const {
  auto copy = std::make_unique<TNyJSONJavaCode>(Parent);
  copy->Context = Context;
  if (Place) TJSONPathOps::Link(copy.get(), *Place);
  // The code is copied as linked to the copy under "code", so its path follows the copy's.
  copy->SetCode(TJSONPathOps::CopyMember(Code, copy.get(), Context, mwCode));
  copy->Size = Size;
  return copy;
}

void TNyJSONJavaCode::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONJavaCode>(Source);
  AssignBase(source);
  AssignMember(Code, source->Code);
  // Assigning the member also hands it the path of the source's member. Setting this value's path
  // again links the code back under this value, which works because composites pass on an
  // unchanged path too.
  AssignBase(source);
}

bool TNyJSONJavaCode::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONValue::IsEqual(Other) &&
         MembersEqual(Code, static_cast<const TNyJSONJavaCode*>(Other)->Code);
}

void TNyJSONJavaCode::SetCode(std::unique_ptr<TNyJSONString> Value) {
  SetMember(Code, std::move(Value), this);
}

void TNyJSONJavaScopeCode::SetPath(AnsiString Value) {
  TJSONPathOps::SetCompositePath(this, std::move(Value));
}

std::unique_ptr<TNyJSONValue> TNyJSONJavaScopeCode::CopyTree(TNyJSONValue* Parent, void* Context,
                                                             const TJSONPlace* Place) const {
  auto copy = std::make_unique<TNyJSONJavaScopeCode>(Parent);
  copy->Context = Context;
  if (Place) TJSONPathOps::Link(copy.get(), *Place);
  copy->SetCode(TJSONPathOps::CopyMember(Code, copy.get(), Context, mwCode));
  // The scope was copied with this value as its parent, so it can go straight into the slot.
  copy->Scope = TJSONPathOps::CopyMember(Scope, copy.get(), Context, mwScope);
  copy->Size = Size;
  return copy;
}

void TNyJSONJavaScopeCode::Assign(const TNyJSONValue* Source) {
  const auto* source = SourceAs<TNyJSONJavaScopeCode>(Source);
  AssignBase(source);
  AssignMember(Code, source->Code);
  AssignMember(Scope, source->Scope);
  // Repeated for the same reason as in TNyJSONJavaCode::Assign, here for both the code and the
  // scope.
  AssignBase(source);
}

bool TNyJSONJavaScopeCode::IsEqual(const TNyJSONValue* Other) const {
  return TNyJSONJavaCode::IsEqual(Other) &&
         MembersEqual(Scope, static_cast<const TNyJSONJavaScopeCode*>(Other)->Scope);
}

template <class Self, TNyJSONTag SelfTag>
void TNyJSONTwoMemberValue<Self, SelfTag>::SetPath(AnsiString Value) {
  TJSONPathOps::SetCompositePath(this, std::move(Value));
}

template <class Self, TNyJSONTag SelfTag>
std::unique_ptr<TNyJSONValue> TNyJSONTwoMemberValue<Self, SelfTag>::CopyTree(
    TNyJSONValue* Parent, void* Context, const TJSONPlace* Place) const {
  // Self is the concrete class derived from this template, so the cast reaches its members and
  // SlotsOf picks the right table.
  const auto& self = static_cast<const Self&>(*this);
  auto copy = std::make_unique<Self>(Parent);
  copy->Context = Context;
  if (Place) TJSONPathOps::Link(copy.get(), *Place);
  SlotsOf(&self).Each([&](auto slot, UInt32 word) {
    SetMember((*copy).*slot, TJSONPathOps::CopyMember(self.*slot, copy.get(), Context, word),
              copy.get());
  });
  copy->Size = Size;
  return copy;
}

template <class Self, TNyJSONTag SelfTag>
void TNyJSONTwoMemberValue<Self, SelfTag>::Assign(const TNyJSONValue* Source) {
  auto& self = static_cast<Self&>(*this);
  const auto* source = SourceAs<Self>(Source);
  AssignBase(source);
  // The same slot is applied to both objects, so a member is assigned from its counterpart; one
  // missing on either side is skipped.
  SlotsOf(source).Each([&](auto slot, UInt32) { AssignMember(self.*slot, source->*slot); });
  AssignBase(source);
}

template <class Self, TNyJSONTag SelfTag>
bool TNyJSONTwoMemberValue<Self, SelfTag>::IsEqual(const TNyJSONValue* Other) const {
  if (!TNyJSONValue::IsEqual(Other)) return false;
  const auto& self = static_cast<const Self&>(*this);
  const auto* other = static_cast<const Self*>(Other);
  bool equal = true;
  // Both slots are visited, but once a difference is found the && keeps further members from being
  // compared.
  SlotsOf(other).Each(
      [&](auto slot, UInt32) { equal = equal && MembersEqual(self.*slot, other->*slot); });
  return equal;
}

// The template's methods are defined in this source file, so each class built on it needs an
// instantiation here. A new one also needs a SlotsOf overload, an entry in kCompositeTags and
// cases in ForMembers and FindIn.
template class TNyJSONTwoMemberValue<TNyJSONRegex, jtRegex>;
template class TNyJSONTwoMemberValue<TNyJSONTimestamp, jtTimestamp>;
template class TNyJSONTwoMemberValue<TNyJSONBinary, jtBinary>;
template class TNyJSONTwoMemberValue<TNyJSONDBPointer, jtDBPointer>;
