// The serializer and the deserializer: the walks over a tree and over a reader, their
// entry points and reuse, and JSON text that Python's json module reads back as we mean it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonTestUtil.h"
#include "support/ChildProcess.h"
#include "vectors/json_vectors.inc"

namespace {

TEST(HxJsonSerializer, ToTextForms) {
  auto v = Parse(R"j({"a":1,"b":"x"})j");
  EXPECT_EQ(Text(v.get()), R"j({"a":1,"b":"x"})j");
  TNyJSONObject root;
  auto pair = std::make_unique<TNyJSONPair>(&root, "l", false);
  pair->SetValue(std::make_unique<TNyJSONInt64>(nullptr, 12));
  root.AddPair(std::move(pair));
  EXPECT_EQ(Text(&root), R"j({"l":{"$numberLong":"12"}})j");
  TNyJSONAnsiString s(nullptr, "a\"b\n");
  EXPECT_EQ(Text(&s), R"j("a\"b\n")j");
  EXPECT_EQ(Text(nullptr), "");
  // Names are escaped like values, so a name with a quote still gives JSON that reads back.
  TNyJSONObject named;
  auto quoted = std::make_unique<TNyJSONPair>(&named, "say \"hi\"\t", false);
  quoted->SetValue(std::make_unique<TNyJSONBoolean>(nullptr, true));
  named.AddPair(std::move(quoted));
  EXPECT_EQ(Text(&named), R"j({"say \"hi\"\t":true})j");
  EXPECT_EQ(static_cast<TNyJSONObject*>(Parse(Text(&named)).get())->Pairs[0]->GetName(),
            "say \"hi\"\t");
  // A pair on its own writes nothing.
  TJSONSerializer serializer;
  EXPECT_EQ(serializer.ToText(named.Pairs[0]), "");
}

TEST(HxJsonSerializer, ReusesItsWriterAndNeverKeepsACallersStream) {
  TJSONSerializer serializer;
  auto v = Parse(R"j({"a":[1,2]})j");
  const AnsiString first = serializer.ToText(v.get());
  TCustomJSONWriter* writer = serializer.Writer.get();
  EXPECT_EQ(serializer.ToText(v.get()), first);
  EXPECT_EQ(serializer.Writer.get(), writer);

  // The caller's stream is emptied and holds only the new document.
  TMemoryStream stream;
  stream.WriteBuffer("leftover bytes", 14);
  serializer.ToStream(v.get(), &stream);
  EXPECT_EQ(stream.GetSize(), static_cast<Int64>(first.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), first.size()), first);
  // A later ToText writes into the writer's own stream, not the caller's.
  EXPECT_EQ(serializer.ToText(Parse("[true]").get()), "[true]");
  EXPECT_EQ(stream.GetSize(), static_cast<Int64>(first.size()));

  TMemoryStream binary;
  binary.WriteBuffer("0123456789012345678901234567890123456789", 40);
  serializer.ToBinaryStream(v.get(), &binary);
  EXPECT_EQ(binary.GetSize(), 27);
  EXPECT_EQ(serializer.ToText(v.get()), first);
}

TEST(HxJsonDeserializer, StructuralEdgeCases) {
  const struct {
    const char* text;
    const char* result;  // the text written back, or the error
  } cases[] = {
      {"null", "null"},
      {R"j("s")j", R"j("s")j"},
      {"-3.5", "-3.5"},
      {"[1 2]", "[1,2]"},
      {"[,1,,2,]", "[1,2]"},
      {R"j({"a":1)j", "Invalid Object"},
      {"[1", "Invalid Array"},
      {R"j({"a":})j", "Invalid value"},
      {R"j({"":1})j", R"j({"":1})j"},  // an empty name is a name
      {R"j({null)j", "Invalid value"},
      {R"j([{"a":1}})j", "Invalid Array"},
      {R"j([1,}])j", "Invalid Array"},
      {R"j({"a":1}{"b":2})j", R"j({"a":1})j"},
      // Code-first "$scope" objects read only when the code directly follows.
      {R"j({"$scope":"f()","$scope":{"x":1}})j", R"j({"$code":"f()","$scope":{"x":1}})j"},
      {R"j({"$scope":{"x":1},"$code":"f()"})j", "Invalid JavaScript"},
  };
  for (const auto& c : cases) {
    std::string got;
    const std::string error = ErrorOf([&] { got = Text(Parse(c.text).get()); });
    EXPECT_EQ(error.empty() ? got : error, c.result) << c.text;
  }
}

TEST(HxJsonDeserializer, WideStringsEverywhere) {
  auto tree =
      Parse(R"j({"n\u00e9":["s",{"k":"v"}],"c":{"$code":"f()"},"r":{"$regex":"a","$options":""}})j",
            true);
  std::vector<const TNyJSONValue*> pending = {tree.get()};
  int strings = 0;
  while (!pending.empty()) {
    const TNyJSONValue* v = pending.back();
    pending.pop_back();
    switch (v->Tag) {
      case jtObject:
        for (int i = 0; i < static_cast<const TNyJSONObject*>(v)->Pairs.Count(); ++i)
          pending.push_back(static_cast<const TNyJSONObject*>(v)->Pairs[i]);
        break;
      case jtPair:
        pending.push_back(static_cast<const TNyJSONPair*>(v)->Name.get());
        pending.push_back(static_cast<const TNyJSONPair*>(v)->Value.get());
        break;
      case jtArray:
        for (int i = 0; i < static_cast<const TNyJSONArray*>(v)->Elements.Count(); ++i)
          pending.push_back(static_cast<const TNyJSONArray*>(v)->Elements[i]);
        break;
      case jtJavaCode:
        pending.push_back(static_cast<const TNyJSONJavaCode*>(v)->Code.get());
        break;
      case jtRegex:
        pending.push_back(static_cast<const TNyJSONRegex*>(v)->Pattern.get());
        pending.push_back(static_cast<const TNyJSONRegex*>(v)->Options.get());
        break;
      case jtString:
        EXPECT_TRUE(Is<TNyJSONWideString>(v)) << v->Path();
        ++strings;
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(strings, 9);
  EXPECT_EQ(static_cast<TNyJSONObject*>(tree.get())->Pairs[0]->GetName(), "n\xC3\xA9");
}

TEST(HxJsonDeserializer, ContextAndReaders) {
  int context = 0;
  TJSONDeserializer d;
  auto tree = d.FromText(R"j({"a":[{"b":1}]})j", &context, false);
  EXPECT_EQ(tree->Context, &context);
  EXPECT_EQ(static_cast<TNyJSONObject*>(tree.get())->FindValue("a.0.b")->Context, &context);
  TCustomJSONReader* reader = d.Reader;
  EXPECT_TRUE(d.OwnsReader);
  d.FromText("[]", nullptr, false);
  EXPECT_EQ(d.Reader, reader);  // the owned reader serves again

  // A caller's reader: the deserializer neither begins nor ends it, and lets it go after.
  TJSONTextReader own;
  own.SetText(R"j({"first":1} {"second":2})j");
  own.BeginRead();
  EXPECT_EQ(Text(d.FromReader(&own, nullptr, false).get()), R"j({"first":1})j");
  EXPECT_FALSE(d.OwnsReader);
  EXPECT_EQ(d.Reader, nullptr);
  EXPECT_EQ(Text(d.FromReader(&own, nullptr, false).get()), R"j({"second":2})j");
  own.EndRead();
  // Back to text with a reader of its own.
  EXPECT_EQ(Text(d.FromText("[3]", nullptr, false).get()), "[3]");
  EXPECT_TRUE(d.OwnsReader);
}

// Runs python3 over the file of "written<TAB>canon" lines; false without python3, else its
// report (and what went wrong on its standard error).
bool RunPythonCheck(const std::vector<std::pair<std::string, std::string>>& lines,
                    std::string& report) {
  if (!HavePython3()) return false;
  std::string input;
  for (const auto& [text, canon] : lines) input += text + '\t' + canon + '\n';
  const std::string script =
      "import json,struct,sys\n"
      "sys.setrecursionlimit(10000)\n"
      "def c(v):\n"
      " if isinstance(v,dict): return '{'+','.join(c(k)+':'+c(x) for k,x in v.items())+'}'\n"
      " if isinstance(v,list): return '['+','.join(c(x) for x in v)+']'\n"
      " if v is True: return 't'\n"
      " if v is False: return 'f'\n"
      " if v is None: return 'n'\n"
      " if isinstance(v,int): return 'i%d'%v\n"
      " if isinstance(v,float): return 'd'+struct.pack('>d',v).hex()\n"
      " return 's'+v.encode('utf-16-le','surrogatepass').decode('utf-16-le','replace')"
      ".encode().hex()\n"
      "bad=0\n"
      "for line in open(sys.argv[1],'rb').read().decode('utf-8').split('\\n')[:-1]:\n"
      " t,w=line.split('\\t')\n"
      " try: g=c(json.loads(t))\n"
      " except Exception as e: g='error '+str(e)\n"
      " if g!=w: bad+=1; print(repr(t)[:200],'->',g[:200])\n"
      "print('bad',bad)\n";
  report = RunPythonOn(script, input).Output;
  return true;
}

TEST(HxJsonSerializer, PythonReadsWhatWeWrite) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const TJsonVector& v : kJsonVectors) lines.emplace_back(Text(Parse(v.Text).get()), v.Canon);
  // Every control character and the escapes, in values and in names.
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  TNyJSONObject root;
  auto pair = std::make_unique<TNyJSONPair>(&root, all, false);
  pair->SetValue(std::make_unique<TNyJSONAnsiString>(nullptr, all + "\xC3\xA9\xF0\x9F\x98\x80"));
  root.AddPair(std::move(pair));
  lines.emplace_back(Text(&root), "{s" + HexOfText(all) + ":s" +
                                      HexOfText(all + "\xC3\xA9\xF0\x9F\x98\x80") + "}");
  // Doubles from the binary form, including those without a JSON number.
  TNyJSONArray doubles;
  for (double d : {0.1, -0.0, 1e300, 5e-324, 100.0})
    doubles.AddElement(std::make_unique<TNyJSONDouble>(&doubles, d));
  lines.emplace_back(Text(&doubles),
                     "[d3fb999999999999a,d8000000000000000,d7e37e43c8800759c,"
                     "d0000000000000001,d4059000000000000]");
  // The extended forms are plain JSON objects to anyone else.
  lines.emplace_back(
      Text(
          Parse(
              R"j({"d":{"$date":"2024-03-12 11:06:23.456"},"r":{"$ref":"a\"b","$id":"0123456789ABCDEF01234567"}})j")
              .get()),
      "{s64:{s2464617465:s323032342d30332d31322031313a30363a32332e343536},s72:{s24726566:s612262,"
      "s246964:s30313233343536373839414243444546303132333435363"
      "7}}");
  std::string report;
  if (!RunPythonCheck(lines, report)) GTEST_SKIP() << "python3 not on PATH";
  EXPECT_EQ(report, "bad 0\n");
}

}  // namespace
