// The deserializer calls a text reader of exactly that class directly, and any other reader
// (a subclass included) through its virtual operations. Both ways must build the same trees,
// field by field, and fail with the same messages.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "JsonTestUtil.h"
#include "security/json/HxJson_Readers.h"
#include "vectors/bson_vectors.inc"
#include "vectors/json_vectors.inc"

namespace {

// Changes nothing, but is not the text reader's own class.
class TSubclassReader : public TJSONTextReader {};

// Every field of every value of a tree, with streams named relative to the reader's.
void Dump(const TNyJSONValue* v, const TStream* stream, std::string& out) {
  // A text with no value, such as blanks, reads as null, so the missing tree gets its own mark and
  // can be compared like any other outcome.
  if (!v) {
    out += "<nil>";
    return;
  }
  // The context prints as a number, which matches across readings only because they are all handed
  // the same pointer. The stream cannot print that way, since each reading has a different one, so
  // only its relation to the expected stream is written.
  out += std::string(v->ClassName()) + " tag " + std::to_string(v->Tag) + " size " +
         std::to_string(v->Size) + " path '" + v->Path() + "' ctx " +
         std::to_string(reinterpret_cast<uintptr_t>(v->Context)) + " stream " +
         (v->Stream == nullptr  ? "nil"
          : v->Stream == stream ? "reader"
                                : "other") +
         " at " + std::to_string(v->StartPosition) + "-" + std::to_string(v->EndPosition);
  if (const auto* s = dynamic_cast<const TNyJSONString*>(v))
    out += " text '" + s->GetAsAnsiString() + "' type " + std::to_string(s->StringType);
  if (const auto* n = dynamic_cast<const TNyJSONNumber*>(v))
    out += " as " + std::to_string(n->ValueTag);
  // The tags excluded here add no value text: containers are walked below, and the others have
  // their fields written above or are told by their tag. Code and regex values hold further
  // values, but these are compared through their written text instead of being walked.
  if (v->Tag != jtObject && v->Tag != jtArray && v->Tag != jtPair && v->Tag != jtString &&
      v->Tag != jtNumber && v->Tag != jtDecimal128 && v->Tag != jtNull && v->Tag != jtMinKey &&
      v->Tag != jtMaxKey && v->Tag != jtUndefined)
    out += " value " + Text(v);
  out += "\n";
  switch (v->Tag) {
    case jtObject: {
      const auto* o = static_cast<const TNyJSONObject*>(v);
      for (int i = 0; i < o->Pairs.Count(); ++i) Dump(o->Pairs[i], stream, out);
      break;
    }
    case jtPair: {
      const auto* p = static_cast<const TNyJSONPair*>(v);
      Dump(p->Name.get(), stream, out);
      // A name must point back to the pair that owns it. A null name also counts as "not named".
      out += p->Name && p->Name->Parent == p ? "named\n" : "not named\n";
      Dump(p->Value.get(), stream, out);
      break;
    }
    case jtArray: {
      const auto* a = static_cast<const TNyJSONArray*>(v);
      for (int i = 0; i < a->Elements.Count(); ++i) Dump(a->Elements[i], stream, out);
      break;
    }
    default:
      break;
  }
}

// The dump of the tree, or the failure's message.
template <class Read>
std::string Outcome(const Read& read) {
  try {
    // The callback has to set this before it returns, because Dump compares every node's stream
    // with it.
    const TStream* stream = nullptr;
    std::unique_ptr<TNyJSONValue> v = read(stream);
    std::string out;
    Dump(v.get(), stream, out);
    return out;
  } catch (const Exception& e) {
    // Class and message become the outcome, so two readings that fail alike compare equal.
    // Anything not derived from Exception passes through to the test framework.
    return "raised " + std::string(e.ClassName()) + ": " + e.Message;
  }
}

// Reads one text in three ways, each with narrow and wide strings, and requires equal outcomes.
// The context is a local whose address merely serves as a recognizable value.
void ExpectSameWays(const std::string& text) {
  int context = 0;
  for (bool wide : {false, true}) {
    const std::string direct = Outcome([&](const TStream*& stream) {
      TJSONDeserializer d;
      auto v = d.FromText(text, &context, wide);
      stream = nullptr;
      // The owned reader's stream is gone with it only when the deserializer is: name it here.
      if (v && v->Stream) stream = v->Stream;
      return v;
    });
    const std::string throughReader = Outcome([&](const TStream*& stream) {
      TJSONTextReader reader;
      reader.SetText(text);
      // FromReader neither begins nor ends a caller's reader, so both calls are made here, and
      // BeginRead needs the text set first.
      reader.BeginRead();
      stream = reader.Stream;
      TJSONDeserializer d;
      auto v = d.FromReader(&reader, &context, wide);
      reader.EndRead();
      return v;
    });
    const std::string virtualCalls = Outcome([&](const TStream*& stream) {
      TSubclassReader reader;
      reader.SetText(text);
      reader.BeginRead();
      stream = reader.Stream;
      TJSONDeserializer d;
      auto v = d.FromReader(&reader, &context, wide);
      reader.EndRead();
      return v;
    });
    // Both other outcomes are checked against the virtual one, which makes all three equal. A
    // failed ASSERT leaves only this function, so callers test HasFatalFailure to stop as well.
    ASSERT_EQ(direct, virtualCalls) << text;
    ASSERT_EQ(throughReader, virtualCalls) << text;
  }
}

TEST(HxJsonReadPaths, DirectAndVirtualReadingAgree) {
  // Accepted and refused texts are mixed: the blank ones give nil, while [1,}] fails with "Invalid
  // Array".
  const char* const texts[] = {
      "",
      "   ",
      R"j({"a":1,"b":[true,false,null,"x\"y",-1.5e3,{"c":{}}],"d":"Gr\u00fc\u00dfe"})j",
      R"j([1 2 3, word, 'single', "unterminated)j",
      R"j({"a":1 /* comment */})j",
      R"j({a:1, true:2, 3:4, "x":})j",
      R"j({"n":- 12.5, "m":1E-5, "k":1e5, "j":1abc})j",
      R"j({"o":{"$oid":"0123456789ABCDEF01234567"},"l":{"$numberLong":"5"}})j",
      R"j({"t":{"$timestamp":{"t":5,"i":7}},"b":{"$binary":"AAEC","$type":"0"}})j",
      R"j({"r":{"$regex":"a\\b","$options":"i"},"c":{"$code":"f()","$scope":{"x":[1]}}})j",
      R"j({"p":{"$ref":"ns","$id":"0123456789ABCDEF01234567"},"u":{"$undefined":true}})j",
      R"j({"d":{"$date":"2024-01-02 03:04:05.678"},"x":{"$minkey":1},"y":{"$maxkey":2}})j",
      R"j({"z":{"$numberDecimal":"1.5"},"NaN":NaN,"inf":Infinity})j",
      R"j({"deep":[[[[[[{"k":[{"v":"\u00e9\ud83d\ude00"}]}]]]]]]})j",
      "{\"a\":\n\t[1,\r\n2]\r}",
      R"j({"a":[1,2],,"b":3,})j",
      R"j({"a" 1})j",
      R"j([1,}])j",
  };
  for (const char* text : texts) {
    ExpectSameWays(text);
    if (HasFatalFailure()) return;
  }
  for (const TJsonVector& v : kJsonVectors) {
    ExpectSameWays(v.Text);
    if (HasFatalFailure()) return;
  }
  for (const TBsonVector& v : kBsonVectors) {
    ExpectSameWays(v.ExtJson);
    if (HasFatalFailure()) return;
  }
}

TEST(HxJsonReadPaths, DamagedTextsAgreeToo) {
  // The fixed seed yields the same damaged texts on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  static const char interesting[] = "{}[]\",:\\ \n0e-+.tnu$'/*";
  for (const TBsonVector& v : kBsonVectors) {
    for (int i = 0; i < 40; ++i) {
      std::string text = v.ExtJson;
      // Makes one to three edits, each on the result of the one before. The empty check stops the
      // loop once erasing has used up the text, as the next line would otherwise take a remainder
      // by zero.
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n && !text.empty(); ++k) {
        const size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0:
            // The size less one leaves out the literal's closing NUL, which is therefore never
            // picked.
            text[at] = interesting[rng() % (sizeof interesting - 1)];
            break;
          case 1:
            // The new character goes before an existing one, so an insertion never extends the
            // text past its last character.
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                        interesting[rng() % (sizeof interesting - 1)]);
            break;
          default:
            text.erase(text.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
      }
      ExpectSameWays(text);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
