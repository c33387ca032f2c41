// Hub messages, the records of the text protocol across pipe segments, the handshake and the
// JSON hub protocol's exact records, parsing and argument binding.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "security/foundation/HxUtils.h"
#include "security/web/HxSignalRConsts.h"
#include "security/web/HxSignalRProtocol.h"
#include "support/ChildProcess.h"

namespace {

// Counts its live instances in a counter the test owns.
class TPoint : public TSerializedObject {
  NY_CLASS(TPoint, TSerializedObject)
 public:
  TPoint() = default;
  // Only the address of the counter is kept, so the counter must outlive the object.
  explicit TPoint(int* live) : live_(live) { ++*live_; }
  ~TPoint() override {
    // A default-built point has no counter and must skip this step.
    if (live_) --*live_;
  }
  Integer X = 0;
  Integer Y = 0;

 private:
  int* live_ = nullptr;
};
NY_CLASS_IMPL(TPoint, TSerializedObject)
const TPropInfo TPointProps[] = {
    {"X", &IntegerTypeInfo, &PropAccess<&TPoint::X>},
    {"Y", &IntegerTypeInfo, &PropAccess<&TPoint::Y>},
};
// Ties the two properties to the class, so that the protocol can turn {"X":4,"Y":-1} into a point
// and back. Records list the members in the order of the table.
const TPropPublisher TPointPublisher(TPoint::StaticClass(), TPointProps);

// A chain of segments holding the parts, and sequences over it.
class TChain {
 public:
  // Copies every part into a pool block of its own, so a test decides exactly where a record is
  // cut.
  explicit TChain(std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
      auto segment = std::make_unique<THxBufferSegment>();
      Int32 size;
      // The call sets size to the length of the block, which Init needs; SetEnd then marks only
      // the bytes of the part as used.
      Byte* block = GlobalMemoryPool()->AllocBlock(static_cast<Int32>(part.size()), size);
      segment->Init(block, size);
      // An empty string_view may hold a null pointer, which memcpy must not be given even for zero
      // bytes. Some tests use empty parts on purpose.
      if (!part.empty()) std::memcpy(block, part.data(), part.size());
      segment->SetEnd(static_cast<Int32>(part.size()));
      // The link is made before the move below, which leaves segment null.
      if (!segments_.empty()) segments_.back()->SetNext(segment.get());
      segments_.push_back(std::move(segment));
    }
  }
  // The sequence only points into the segments, so the chain must outlive it. Each call gives a
  // new sequence from the start, whatever earlier ones have consumed. At least one part is needed,
  // because front() of an empty vector is undefined.
  std::unique_ptr<THxReadOnlySequence> Sequence() const {
    return std::make_unique<THxReadOnlySequence>(segments_.front().get(), 0, segments_.back().get(),
                                                 segments_.back()->UsedLength);
  }

 private:
  // Held by pointer so that the segments keep their addresses when the vector grows; their
  // neighbours link to them by raw pointer.
  std::vector<std::unique_ptr<THxBufferSegment>> segments_;
};

std::string TextOf(const THxReadOnlySequence* s) {
  // Keeps a missing sequence apart from an empty one, which gives "".
  if (!s) return "<nil>";
  const TBytes bytes = s->ToArray();
  return std::string(bytes.begin(), bytes.end());
}

std::string TextOf(const TBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Everything a pipe got from a writer.
template <class F>
std::string PipeText(F&& write) {
  THxPipe pipe;
  write(pipe.GetWriter());
  // Hands the written bytes to the reader, so that the Read on this same thread finds them.
  pipe.GetWriter()->Flush();
  THxReadResult result = pipe.GetReader()->Read();
  // The text is copied out before AdvanceTo tells the pipe that these bytes are used up.
  const std::string text = TextOf(result.Sequence.get());
  // When nothing was written there may be no sequence, and a default position stands for its end.
  pipe.GetReader()->AdvanceTo(result.Sequence ? result.Sequence->GetEnd() : THxSequencePosition{});
  return text;
}

// What python3 (when present) writes back for each line of JSON text, compact and with
// non-ASCII kept: the same lines when ours are the JSON we mean.
bool PythonRewrites(const std::vector<std::string>& lines, std::vector<std::string>& result) {
  // Without python3 the result stays untouched and the caller skips the comparison.
  if (!HavePython3()) return false;
  std::string input;
  // One JSON text per line. The records come without their 0x1E separator, since Python's
  // splitlines would cut at that character too.
  for (const std::string& line : lines) input += line + '\n';
  const std::string script =
      "import json,sys\n"
      "for l in open(sys.argv[1],encoding=\"utf-8\").read().splitlines():\n"
      " sys.stdout.buffer.write(json.dumps(json.loads(l),ensure_ascii=False,"
      "separators=(\",\",\":\")).encode()+b\"\\n\")";
  result = Lines(RunPythonOn(script, input).Output);
  return true;
}

// Plays the part of the hub: it tells the parser which types a target, a result or a stream item
// has. The names of the targets are fixed here, and the tables of records below depend on them.
class TBinder : public IHxInvocationBinder {
 public:
  bool GetParameterTypes(std::string_view Target, TExtTypeInfoArray& ParameterTypes,
                         bool& ArgumentsAsArray) override {
    // Set first, so that the output is defined on every path, the unknown target included.
    ArgumentsAsArray = false;
    if (Target == "Send") {
      // "Send" takes a string and an integer, so ["hi",5] binds while ["hi","x"] gives a binding
      // failure.
      ParameterTypes = {{varString, nullptr}, {varInteger, nullptr}};
    } else if (Target == "Three") {
      ParameterTypes.assign(3, {varInteger, nullptr});
    } else if (Target == "Move") {
      // An object parameter is described by varByRef together with the class to create.
      ParameterTypes = {{varByRef, TPoint::StaticClass()}, {varInteger, nullptr}};
    } else if (Target == "All") {
      ParameterTypes = {{varInteger, nullptr}};
      // The arguments then come as one inner array: [[1,2,3]] gives the three values 1, 2 and 3,
      // while a bare [1] does not bind.
      ArgumentsAsArray = true;
    } else {
      return false;
    }
    return true;
  }
  TExtTypeInfo GetReturnType(std::string_view InvocationId) override {
    // The invocation id selects the result type: "obj" asks for a point, and other ids get a
    // 64-bit integer, wide enough for the 8589934592 (2^33) used below.
    if (InvocationId == "obj") return {varByRef, TPoint::StaticClass()};
    return {varInt64, nullptr};
  }
  TExtTypeInfo GetStreamItemType(std::string_view) override { return {varInteger, nullptr}; }
};

// The message of one record (the separator is added), or nil when it gives none.
std::unique_ptr<THxHubMessage> ParseOne(const std::string& record) {
  // The chain, the protocol and the binder end with this function, so the message returned must
  // hold its own data and not point into the input.
  TChain chain({record + "\x1e"});
  std::unique_ptr<THxReadOnlySequence> input = chain.Sequence();
  THxJsonHubProtocol protocol;
  TBinder binder;
  std::unique_ptr<THxHubMessage> message;
  const bool parsed = protocol.TryParseMessage(input, &binder, message);
  // The return value and the pointer must agree. When the parser throws, neither this check nor
  // the next one runs, and the exception reaches the caller.
  EXPECT_EQ(parsed, message != nullptr);
  EXPECT_TRUE(input->IsEmpty()) << "the record is consumed";
  return message;
}

// A one-line description of a parsed message.
std::string Describe(const THxHubMessage* m) {
  // A record of an unknown type gives no message, which the tables write as "none".
  if (!m) return "none";
  // Messages with a debug text use it, and binding failures and close messages are spelled out
  // here. The others, such as ping and cancel, show only their class name.
  std::string text;
  if (const auto* i = dynamic_cast<const THxInvocationMessage*>(m))
    text = i->ToDebugString();
  else if (const auto* s = dynamic_cast<const THxStreamInvocationMessage*>(m))
    text = s->ToDebugString();
  else if (const auto* item = dynamic_cast<const THxStreamItemMessage*>(m))
    text = item->ToDebugString();
  else if (const auto* c = dynamic_cast<const THxCompletionMessage*>(m))
    text = c->ToDebugString();
  else if (const auto* b = dynamic_cast<const THxInvocationBindingFailureMessage*>(m))
    text = "InvocationBindingFailure " + b->InvocationId + " " + b->Target + ": " +
           b->BindingFailure->ClassName() + " " + b->BindingFailure->Message;
  else if (const auto* sb = dynamic_cast<const THxStreamBindingFailureMessage*>(m))
    text = "StreamBindingFailure " + sb->Id + ": " + sb->BindingFailure->Message;
  else if (const auto* close = dynamic_cast<const THxCloseMessage*>(m))
    text = "Close " + close->Error;
  else
    text = m->ClassName();
  // Headers are added only for messages derived from THxHubInvocationMessage, so a ping that came
  // with headers still reads "THxPingMessage".
  if (const auto* inv = dynamic_cast<const THxHubInvocationMessage*>(m); inv && inv->Headers) {
    for (Integer i = 0; i < inv->Headers->GetCount(); ++i)
      text += " [" + inv->Headers->GetKey(i) + "=" + inv->Headers->GetValue(i) + "]";
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Messages

TEST(HxSignalRMessages, DebugTexts) {
  // An unassigned variant and Null both print as <null>. A completion shows "Result:" only when it
  // has one, so a null result can be told from no result. The texts are made while the table is
  // built, so the messages themselves are temporaries.
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {THxInvocationMessage("", "Send", {Variant(AnsiString("hi"))}, false, true, {})
           .ToDebugString(),
       R"(InvocationMessage { InvocationId: "", Target: "Send", Arguments: [ hi ], StreamIds: [  ] })"},
      {THxInvocationMessage("7", "Send", {Variant(), Variant::Null(), Variant(Int32(3))}, false,
                            true, {"a", "b"})
           .ToDebugString(),
       R"(InvocationMessage { InvocationId: "7", Target: "Send", Arguments: [ <null>, <null>, 3 ], StreamIds: [ a, b ] })"},
      {THxStreamInvocationMessage("8", "Up", {}, true, {"s"}).ToDebugString(),
       R"(StreamInvocation { InvocationId: "8", Target: "Up", Arguments: [  ], StreamIds: [ s ] })"},
      {THxStreamItemMessage("9", Variant(2.5)).ToDebugString(),
       R"(StreamItem { InvocationId: "9", Item: 2.5 })"},
      {THxStreamItemMessage("9", Variant()).ToDebugString(),
       R"(StreamItem { InvocationId: "9", Item: <null> })"},
      {THxCompletionMessage::Empty("1")->ToDebugString(),
       R"(Completion { InvocationId: "1", Error: <null> })"},
      {THxCompletionMessage::WithResult("1", Variant(Int32(42)))->ToDebugString(),
       R"(Completion { InvocationId: "1", Error: <null>, Result: 42 })"},
      {THxCompletionMessage::WithResult("1", Variant::Null())->ToDebugString(),
       R"(Completion { InvocationId: "1", Error: <null>, Result: <null> })"},
      {THxCompletionMessage::WithError("1", "boom")->ToDebugString(),
       R"(Completion { InvocationId: "1", Error: "boom" })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(HxSignalRMessages, OwnershipAndChecks) {
  int live = 0;
  {
    // The first flag makes the arguments one array, the second makes the message own its objects.
    // A stream item takes no flag and owns its object by default.
    THxInvocationMessage owning("1", "Move", {VarFromObject(new TPoint(&live))}, false, true, {});
    THxCompletionMessage result("2", "", VarFromObject(new TPoint(&live)), true);
    THxStreamItemMessage item("3", VarFromObject(new TPoint(&live)));
    EXPECT_EQ(live, 3);
  }
  // All three messages have ended with the block, and each has freed its point.
  EXPECT_EQ(live, 0);

  // This point lives on the stack and is lent with the second flag false. A message that freed it
  // would call delete on memory that did not come from new.
  TPoint kept(&live);
  { THxInvocationMessage borrowing("1", "Move", {VarFromObject(&kept)}, false, false, {}); }
  EXPECT_EQ(live, 1);

  // A refused message frees the objects it was to own.
  EXPECT_EQ(MessageOf<ArgumentException>([&] {
              THxInvocationMessage("1", "", {VarFromObject(new TPoint(&live))}, false, true, {});
            }),
            "Target");
  // A completion carries an error or a result, never both, and the refused result is freed as
  // well.
  EXPECT_EQ(MessageOf<ArgumentException>(
                [&] { THxCompletionMessage("1", "bad", VarFromObject(new TPoint(&live)), true); }),
            SExpectedErrorOrResult);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(
      MessageOf<ArgumentException>([] { THxHubMethodInvocationMessage("", {}, false, false); }),
      "Target");

  // Both calls must give the same shared object.
  EXPECT_EQ(THxPingMessage::Instance(), THxPingMessage::Instance());

  // Headers are copied; nil drops them.
  TStrValueStringList headers;
  headers.SetValueByKey("a", "1");
  THxCancelInvocationMessage cancel("5");
  cancel.SetHeaders(&headers);
  // Changes only the caller's list; the copy in the message must keep "1".
  headers.SetValueByKey("a", "2");
  ASSERT_TRUE(cancel.Headers);
  EXPECT_EQ(cancel.Headers->GetValueByKey("a"), "1");
  cancel.SetHeaders(nullptr);
  EXPECT_FALSE(cancel.Headers);
}

TEST(HxSignalRMessages, InvocationCallerDropsHandlerErrors) {
  THxInvocationCaller caller;
  std::vector<std::string> calls;
  // The handlers record the call before they throw, so the list below shows both that they ran and
  // that their errors did not leave the Do methods.
  caller.OnWriteItem = [&](TObject* sender, const Variant& item) {
    EXPECT_EQ(sender, &caller);
    calls.push_back("item " + VarToStr(item));
    throw Exception("handler failed");
  };
  caller.OnComplete = [&](TObject*, const Variant& item) {
    calls.push_back("complete " + VarToStr(item));
    // A standard exception, to show that the caller drops errors outside its own Exception class
    // as well.
    throw std::runtime_error("not even ours");
  };
  caller.OnFail = [&](TObject*, const Exception& e) { calls.push_back("fail " + e.Message); };
  caller.DoWriteItem(Variant(Int32(1)));
  caller.DoComplete(Variant(Int32(2)));
  caller.DoFail(Exception("x"));
  EXPECT_EQ(calls, (std::vector<std::string>{"item 1", "complete 2", "fail x"}));

  THxInvocationCaller copy;
  // The copy gets the same handlers. Only DoFail is called on it, because the OnWriteItem handler
  // above expects &caller as its sender.
  copy.Assign(&caller);
  calls.clear();
  copy.DoFail(Exception("y"));
  EXPECT_EQ(calls, std::vector<std::string>{"fail y"});
  THxInvocationCaller empty;  // no handlers: nothing happens
  empty.DoWriteItem(Variant());
  empty.DoFail(Exception("z"));
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(HxSignalRRecords, CutAcrossSegments) {
  // Each row gives the cuts, the records expected without their separators, and the bytes after
  // the last separator, which must stay in the buffer. Empty segments may stand anywhere: "", "x",
  // "", "y" still give the record "xy".
  const struct {
    std::initializer_list<std::string_view> parts;
    std::vector<std::string> records;
    const char* rest;
  } cases[] = {
      {{"{\"a\":1}\x1e{\"b\":2}\x1e{\"c\""}, {"{\"a\":1}", "{\"b\":2}"}, "{\"c\""},
      {{"{\"a\"", ":1}\x1e{\"b", "\":2}\x1e{\"c"}, {"{\"a\":1}", "{\"b\":2}"}, "{\"c"},
      // Separators at the end and at the start of a segment.
      {{"ab\x1e",
        "\x1e"
        "cd",
        "\x1e"},
       {"ab", "", "cd"},
       ""},
      {{"", "x", "", "y\x1e", ""}, {"xy"}, ""},
      {{"no separator", " at all"}, {}, "no separator at all"},
      {{""}, {}, ""},
  };
  for (const auto& c : cases) {
    TChain chain(c.parts);
    std::unique_ptr<THxReadOnlySequence> buffer = chain.Sequence();
    std::vector<std::string> records;
    std::unique_ptr<THxReadOnlySequence> payload;
    // Each success takes one record off the front and moves the buffer past its separator. The
    // first false ends the loop and leaves the buffer at the unfinished rest.
    while (THxTextMessageParser::TryParseMessage(buffer, payload))
      records.push_back(TextOf(payload.get()));
    // The last call, which found no record, must also have cleared the payload of the one before.
    EXPECT_FALSE(payload);
    // A fresh sequence is printed, because buffer has already moved on.
    EXPECT_EQ(records, c.records) << TextOf(chain.Sequence().get());
    EXPECT_EQ(TextOf(buffer.get()), c.rest);
  }

  // A record split over many segments, one byte each.
  const std::string text = R"({"type":1,"target":"Send","arguments":["\u00e9",2]})";
  std::vector<std::string> bytes;
  for (char ch : text + "\x1e") bytes.emplace_back(1, ch);
  std::vector<std::unique_ptr<THxBufferSegment>> segments;
  for (const std::string& b : bytes) {
    auto s = std::make_unique<THxBufferSegment>();
    Int32 size;
    s->Init(GlobalMemoryPool()->AllocBlock(1, size), size);
    s->Block[0] = static_cast<Byte>(b[0]);
    s->SetEnd(1);
    // Linked before the move, as in TChain.
    if (!segments.empty()) segments.back()->SetNext(s.get());
    segments.push_back(std::move(s));
  }
  // The end is index 1 of the last segment, the one byte it holds.
  auto buffer =
      std::make_unique<THxReadOnlySequence>(segments.front().get(), 0, segments.back().get(), 1);
  THxJsonHubProtocol protocol;
  TBinder binder;
  std::unique_ptr<THxHubMessage> message;
  ASSERT_TRUE(protocol.TryParseMessage(buffer, &binder, message));
  // The escape comes out as the letter itself, which shows that the reader joined all six of its
  // pieces.
  EXPECT_EQ(Describe(message.get()),
            "InvocationMessage { InvocationId: \"\", Target: \"Send\", Arguments: [ \u00e9, 2 ], "
            "StreamIds: [  ] }");
  EXPECT_TRUE(buffer->IsEmpty());
}

TEST(HxSignalRRecords, SeparatorWriters) {
  TMemoryStream stream;
  THxTextMessageFormatter::WriteRecordSeparator(&stream);
  // Fatal on failure, as the next line reads the first byte.
  ASSERT_EQ(stream.GetSize(), 1);
  EXPECT_EQ(static_cast<const Byte*>(stream.Memory())[0], 0x1E);
  // The overload for a pipe writer must give the same single byte as the one for a stream.
  EXPECT_EQ(PipeText([](THxPipeWriter* w) { THxTextMessageFormatter::WriteRecordSeparator(w); }),
            "\x1e");
  EXPECT_EQ(THxTransferFormatHelper::TransferFormatToString(tfText), "Text");
  EXPECT_EQ(THxTransferFormatHelper::TransferFormatToString(tfBinary), "Binary");
}

// ---------------------------------------------------------------------------------------------
// Handshake

TEST(HxSignalRHandshake, Writers) {
  // The output ends in the same separator as hub records, so both kinds can be cut by the same
  // rule.
  EXPECT_EQ(PipeText([](THxPipeWriter* w) {
              THxHandshakeProtocol::WriteRequestMessage(THxHandshakeRequestMessage("json", 1), w);
            }),
            "{\"protocol\":\"json\",\"version\":1}\x1e");
  // The minor version is written even when it is 0, but an empty error is left out.
  EXPECT_EQ(PipeText([](THxPipeWriter* w) {
              THxHandshakeProtocol::WriteResponseMessage(THxHandshakeResponseMessage(0, ""), w);
            }),
            "{\"minorVersion\":0}\x1e");
  // The error comes before the minor version, and quotes inside it are escaped.
  EXPECT_EQ(PipeText([](THxPipeWriter* w) {
              THxHandshakeProtocol::WriteResponseMessage(
                  THxHandshakeResponseMessage(2, "no \"json\""), w);
            }),
            "{\"error\":\"no \\\"json\\\"\",\"minorVersion\":2}\x1e");
}

TEST(HxSignalRHandshake, Parsers) {
  // Both members are optional: "{}" gives an empty error and minor version 0. Their order is free
  // and unknown members are skipped, but a "type" member marks a hub message and is refused.
  const struct {
    const char* record;
    const char* response;  // "error|minor", or the error raised
  } responses[] = {
      {"{}", "|0"},
      {R"({"error":"x","minorVersion":1})", "x|1"},
      {R"({"minorVersion":3,"extra":{"a":[1,2]},"error":"\u00e9"})", "\u00e9|3"},
      {R"({"type":1})", SExpectedHandshakeResponse},
      {R"({"error":1})", "Expected 'error' to be of type jtString"},
      {R"({"minorVersion":"1"})", "Expected 'minorVersion' to be of type jtNumber"},
      {"[]", "Unexpected JSON token type 'jtArray'. Expected a JSON Object"},
      {"{1}", "Unexpected token 'jtNumber' when reading handshake response JSON"},
      {"{", SUnexpectedJsonEnd},
      {"", SUnexpectedJsonEnd},
  };
  for (const auto& c : responses) {
    // A hub record follows in the same buffer, to show that the parser stops at its own separator.
    TChain chain({std::string(c.record) + "\x1e" + "{\"type\":6}"});
    std::unique_ptr<THxReadOnlySequence> buffer = chain.Sequence();
    std::unique_ptr<THxHandshakeResponseMessage> response;
    // A throw leaves response null, and MessageOf gives the text of the error. The ASSERT inside
    // the lambda leaves only the lambda, not the test.
    const std::string error = MessageOf(
        [&] { ASSERT_TRUE(THxHandshakeProtocol::TryParseResponseMessage(buffer, response)); });
    // Takes the response when there is one and the error otherwise, so one column of the table can
    // describe both outcomes.
    const std::string got =
        response ? response->Error + "|" + std::to_string(response->MinorVersion) : error;
    EXPECT_EQ(got, c.response) << c.record;
    // The record is consumed whatever it held.
    EXPECT_EQ(TextOf(buffer.get()), "{\"type\":6}") << c.record;
  }

  // Unlike in the response, both members are required, and the errors quote the whole record. The
  // protocol name is not checked here: "messagepack" is parsed like "json".
  const struct {
    const char* record;
    const char* request;  // "protocol|version", or the error raised
  } requests[] = {
      {R"({"protocol":"json","version":1})", "json|1"},
      {R"({"version":2,"protocol":"messagepack","x":null})", "messagepack|2"},
      {R"({"version":1})",
       "Missing required property 'protocol'. Message content: {\"version\":1}"},
      {R"({"protocol":"json"})",
       "Missing required property 'version'. Message content: {\"protocol\":\"json\"}"},
      {R"({"protocol":"json",true})",
       "Unexpected token 'jtBoolean' when reading handshake request JSON. Message content: "
       "{\"protocol\":\"json\",true}"},
  };
  for (const auto& c : requests) {
    TChain chain({std::string(c.record) + "\x1e"});
    std::unique_ptr<THxReadOnlySequence> buffer = chain.Sequence();
    std::unique_ptr<THxHandshakeRequestMessage> request;
    // A request that cannot be read has to raise this very type, which the template argument asks
    // for.
    const std::string error = MessageOf<InvalidDataException>(
        [&] { ASSERT_TRUE(THxHandshakeProtocol::TryParseRequestMessage(buffer, request)); });
    const std::string got =
        request ? request->Protocol + "|" + std::to_string(request->Version) : error;
    EXPECT_EQ(got, c.request) << c.record;
  }

  // Half a record: nothing yet, and the buffer stays.
  TChain half({R"({"protocol":"js)"});
  std::unique_ptr<THxReadOnlySequence> buffer = half.Sequence();
  std::unique_ptr<THxHandshakeRequestMessage> request;
  // An unfinished record is no error: the call returns false without a request, and can be
  // repeated once more bytes have come.
  EXPECT_FALSE(THxHandshakeProtocol::TryParseRequestMessage(buffer, request));
  EXPECT_FALSE(request);
  EXPECT_EQ(TextOf(buffer.get()), R"({"protocol":"js)");
}

// ---------------------------------------------------------------------------------------------
// Hub protocol

TEST(HxSignalRProtocol, WritesExactRecords) {
  THxJsonHubProtocol protocol;
  EXPECT_EQ(protocol.Name, "json");
  EXPECT_EQ(protocol.Version, 1);
  EXPECT_EQ(protocol.TransferFormat, tfText);
  EXPECT_TRUE(protocol.IsVersionSupported(1));
  EXPECT_FALSE(protocol.IsVersionSupported(2));

  TStrValueStringList headers;
  // The quote in the value makes the writer escape header values too.
  headers.SetValueByKey("k", "v\"");
  headers.SetValueByKey("a", "b");
  // Takes the message by value and returns it, so the unique_ptr moves through. SetHeaders copies
  // the list, so one list can serve several messages.
  auto withHeaders = [&](auto message) {
    message->SetHeaders(&headers);
    return message;
  };
  TPoint point;
  // Y keeps its default, so the record below must hold {"X":3,"Y":0}.
  point.X = 3;
  // Empty ids, errors and stream lists are left out, but an empty argument list is written as [].
  // A 32-bit integer is a plain number while a 64-bit one becomes {"$numberLong":"5"}. With the
  // array flag the arguments 1 and 2 come out as [[1,2]]. The invocation that carries point does
  // not own it, as point is on the stack.
  const struct {
    std::unique_ptr<THxHubMessage> message;
    const char* record;
  } cases[] = {
      {std::make_unique<THxPingMessage>(), R"({"type":6})"},
      {std::make_unique<THxCloseMessage>(""), R"({"type":7})"},
      {std::make_unique<THxCloseMessage>("bye"), R"({"type":7,"error":"bye"})"},
      {THxCompletionMessage::WithError("5", "failed"),
       R"({"type":3,"invocationId":"5","error":"failed"})"},
      {THxCompletionMessage::WithResult("5", Variant(Int32(42))),
       R"({"type":3,"invocationId":"5","result":42})"},
      {THxCompletionMessage::WithResult("5", Variant::Null()),
       R"({"type":3,"invocationId":"5","result":null})"},
      {THxCompletionMessage::Empty("5"), R"({"type":3,"invocationId":"5"})"},
      {std::make_unique<THxCancelInvocationMessage>("6"), R"({"type":5,"invocationId":"6"})"},
      {withHeaders(std::make_unique<THxCancelInvocationMessage>("6")),
       R"({"type":5,"headers":{"k":"v\"","a":"b"},"invocationId":"6"})"},
      {std::make_unique<THxStreamItemMessage>("7", Variant(AnsiString("x"))),
       R"({"type":2,"invocationId":"7","item":"x"})"},
      {std::make_unique<THxInvocationMessage>("", "Send", TVariantArray{}, false, true,
                                              std::vector<AnsiString>{}),
       R"({"type":1,"target":"Send","arguments":[]})"},
      {std::make_unique<THxInvocationMessage>(
           "1", "Send",
           TVariantArray{Variant(AnsiString("hi")), Variant(Int32(2)), Variant(true),
                         Variant(Int64(5)), VarFromObject(&point)},
           false, false, std::vector<AnsiString>{"s1", "s2"}),
       R"({"type":1,"invocationId":"1","target":"Send","arguments":["hi",2,true,{"$numberLong":"5"},{"X":3,"Y":0}],"streamIds":["s1","s2"]})"},
      {std::make_unique<THxInvocationMessage>("", "All",
                                              TVariantArray{Variant(Int32(1)), Variant(Int32(2))},
                                              true, true, std::vector<AnsiString>{}),
       R"({"type":1,"target":"All","arguments":[[1,2]]})"},
      {withHeaders(std::make_unique<THxStreamInvocationMessage>(
           "9", "Up", TVariantArray{Variant(2.5)}, true, std::vector<AnsiString>{})),
       R"({"type":4,"headers":{"k":"v\"","a":"b"},"invocationId":"9","target":"Up","arguments":[2.5]})"},
  };
  std::vector<std::string> records;
  for (const auto& c : cases) {
    // The record must match byte for byte, member order included, with one separator after it.
    EXPECT_EQ(TextOf(protocol.GetMessageBytes(c.message.get())), std::string(c.record) + "\x1e");
    TMemoryStream stream;
    protocol.WriteMessage(c.message.get(), &stream);
    // Only the length is compared for the stream form: the record plus one byte for the separator.
    EXPECT_EQ(stream.GetSize(), static_cast<Int64>(std::strlen(c.record) + 1));
    records.push_back(c.record);
  }
  std::vector<std::string> python;
  // Python keeps the order of members, so the lines come back unchanged only when ours are valid
  // and compact.
  if (PythonRewrites(records, python)) {
    EXPECT_EQ(python, records);
  }
  THxHandshakeRequestMessage handshake("json", 1);
  // A handshake message can be passed here but has no hub record form; the error names its class.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { protocol.GetMessageBytes(&handshake); }),
            "Unsupported message type: THxHandshakeRequestMessage");
}

TEST(HxSignalRProtocol, ParsesRecords) {
  // Members may come in any order: in one row "arguments" stands before the "target" that gives
  // its types. A missing member or one of another JSON kind throws, while arguments that do not
  // fit in number or type come back as a binding failure message. A header named twice keeps its
  // first place and takes the last value, so a, b, a gives [a=2] [b=é].
  const struct {
    const char* record;
    const char* message;  // Describe of the message, or the error raised
  } cases[] = {
      {R"({"type":6})", "THxPingMessage"},
      {R"({"type":6,"headers":{"a":"b"}})", "THxPingMessage"},
      {R"({"type":7,"error":"bye"})", "Close bye"},
      {R"({"type":7})", "Close "},
      {R"({"type":9})", "none"},
      {R"({"target":"Send"})", "Missing required property 'type'. "},
      {R"({"type":3,"invocationId":"1","error":"x","result":1})", SExpectedErrorOrResult},
      {R"({"type":3,"invocationId":"1"})", R"(Completion { InvocationId: "1", Error: <null> })"},
      {R"({"type":3,"invocationId":"1","result":8589934592})",
       R"(Completion { InvocationId: "1", Error: <null>, Result: 8589934592 })"},
      {R"({"type":3,"invocationId":"1","error":"\u00e9"})",
       "Completion { InvocationId: \"1\", Error: \"\u00e9\" }"},
      {R"({"type":3,"result":1})", "Missing required property 'invocationId'. "},
      {R"({"type":1,"invocationId":"2","target":"Send","arguments":["hi",5],"streamIds":["a"]})",
       R"(InvocationMessage { InvocationId: "2", Target: "Send", Arguments: [ hi, 5 ], StreamIds: [ a ] })"},
      {R"({"arguments":[1,2,3],"target":"Three","type":1})",
       R"(InvocationMessage { InvocationId: "", Target: "Three", Arguments: [ 1, 2, 3 ], StreamIds: [  ] })"},
      {R"({"type":1,"target":"All","arguments":[[1,2,3]]})",
       R"(InvocationMessage { InvocationId: "", Target: "All", Arguments: [ 1, 2, 3 ], StreamIds: [  ] })"},
      {R"({"type":1,"target":"Three","arguments":[1,2]})",
       "InvocationBindingFailure  Three: InvalidDataException Invocation provides 2 argument(s) "
       "but target expects 3"},
      {R"({"type":1,"invocationId":"3","target":"Send","arguments":["hi","x"]})",
       "InvocationBindingFailure 3 Send: InvalidDataException Error binding arguments. Make sure "
       "that the types of the provided values match the types of the hub method being invoked"},
      {R"({"type":1,"target":"All","arguments":[1]})",
       "InvocationBindingFailure  All: InvalidDataException Error binding arguments. Make sure "
       "that the types of the provided values match the types of the hub method being invoked"},
      {R"({"type":1,"arguments":[]})", "Missing required property 'target'. "},
      {R"({"type":1,"target":"Send"})", "Missing required property 'arguments'. "},
      {R"({"type":4,"target":"Send","arguments":["a",1]})",
       "Missing required property 'invocationId'. "},
      {R"({"type":4,"invocationId":"4","target":"Send","arguments":["a",1]})",
       R"(StreamInvocation { InvocationId: "4", Target: "Send", Arguments: [ a, 1 ], StreamIds: [  ] })"},
      {R"({"type":2,"invocationId":"5","item":7})", R"(StreamItem { InvocationId: "5", Item: 7 })"},
      {R"({"type":2,"invocationId":"5","item":"x"})",
       "StreamBindingFailure 5: Unexpected JSON token type 'TNyJSONAnsiString'. Expected a "
       "TNyJSONInt32 type"},
      {R"({"type":2,"invocationId":"5"})", "Missing required property 'item'. "},
      {R"({"type":5,"invocationId":"6","headers":{"a":"1","b":"\u00e9","a":"2"}})",
       "THxCancelInvocationMessage [a=2] [b=\u00e9]"},
      {R"({"type":5})", "Missing required property 'invocationId'. "},
      {R"({"type":1,"target":"Send","arguments":["a",1],"streamIds":"a"})",
       "Expected 'streamIds' to be of type jtArray"},
      {R"({"type":1,"target":"Send","arguments":{}})",
       "Expected 'arguments' to be of type jtArray"},
      {R"({"type":5,"invocationId":"6","headers":[]})",
       "Expected 'headers' to be of type jtObject"},
      {R"({"type":5,"invocationId":"6","headers":{"a":1}})",
       "Expected header 'a' to be of type jtString"},
      {R"({"type":"1"})", "Expected 'type' to be of type jtNumber"},
      {"[1]", "Unexpected JSON token type 'jtArray'. Expected a JSON Object"},
      {R"({"type":6)", SUnexpectedJsonEnd},
      // Unknown members of any shape, and stray tokens, are passed over.
      {R"({"x":{"y":[1,{"z":null}]},"type":6,"w":[]})", "THxPingMessage"},
      {R"({"type":7, 5, true, "error":"e"})", "Close e"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<THxHubMessage> message;
    // A throw leaves message null; the text then comes from the error instead of Describe.
    const std::string error = MessageOf([&] { message = ParseOne(c.record); });
    EXPECT_EQ(error == NothingRaised ? Describe(message.get()) : error, c.message) << c.record;
  }

  // Nesting deeper than the reader allows is refused, in skipped members and in values alike.
  for (const char* name : {"x", "arguments", "item"}) {
    // 100000 open brackets could use up the stack of a recursive reader with no limit on depth. In
    // this stream item "x" is an unknown member, while "item" is a value that gets read.
    const std::string deep =
        std::string(R"({"type":2,"invocationId":"1",")") + name + "\":" + std::string(100000, '[');
    EXPECT_NE(MessageOf([&] { ParseOne(deep); }), NothingRaised) << name;
  }

  // Malformed JSON comes as InvalidDataException with the reader's message after a line break.
  const std::string error =
      MessageOf<InvalidDataException>([] { ParseOne(R"({"type" 6 garbage)"); });
  // rfind from position 0 finds the prefix only at the start, so it works as a "starts with" test.
  EXPECT_EQ(error.rfind(std::string(SErrorReadingJson) + "\r\n", 0), 0u) << error;
  EXPECT_EQ(error, std::string(SErrorReadingJson) + "\r\n" + SInvalidValueSeparator);
}

TEST(HxSignalRProtocol, ObjectsAndBufferHandling) {
  // An object argument and an object result come as object variants the message owns.
  std::unique_ptr<THxHubMessage> message =
      ParseOne(R"({"type":1,"target":"Move","arguments":[{"X":4,"Y":-1},2]})");
  auto* invocation = dynamic_cast<THxInvocationMessage*>(message.get());
  // Fatal on failure, since the lines below use the pointer.
  ASSERT_TRUE(invocation);
  // The parser created the point, so the message has to free it.
  EXPECT_TRUE(invocation->OwnsArguments);
  ASSERT_TRUE(VarIsObject(invocation->Arguments[0]));
  EXPECT_EQ(static_cast<TPoint*>(VarToObject(invocation->Arguments[0]))->Y, -1);
  // Written back, it is the same record.
  THxJsonHubProtocol protocol;
  // Here the writer reads X and Y back from the object, so the round trip covers both directions
  // of the property table.
  EXPECT_EQ(TextOf(protocol.GetMessageBytes(invocation)),
            "{\"type\":1,\"target\":\"Move\",\"arguments\":[{\"X\":4,\"Y\":-1},2]}\x1e");

  // The id "obj" makes TBinder ask for a point. The record gives only X, which is enough for the
  // object to be created.
  message = ParseOne(R"({"type":3,"invocationId":"obj","result":{"X":1}})");
  auto* completion = dynamic_cast<THxCompletionMessage*>(message.get());
  ASSERT_TRUE(completion && completion->HasResult);
  EXPECT_EQ(static_cast<TPoint*>(VarToObject(completion->Result))->X, 1);
  // A result that does not fit its type leaves the parser (a completion has no failure form).
  EXPECT_EQ(MessageOf([] { ParseOne(R"({"type":3,"invocationId":"obj","result":1})"); }),
            "Unexpected JSON token type 'TNyJSONNumber'. Expected a TNyJSONObject type");
  // A failure after an object was bound frees it (the sanitizer build checks the leak).
  EXPECT_NE(Describe(ParseOne(R"({"type":1,"target":"Move","arguments":[{"X":4},"x"]})").get())
                .find("InvocationBindingFailure"),
            std::string::npos);

  // Two records and half of a third: two messages, then false with the half kept.
  TChain chain({"{\"type\":6}\x1e{\"type\":7,", "\"error\":\"e\"}\x1e{\"type\":", "3"});
  // The second record and the unfinished third are both cut by segment borders, so the kept rest
  // must be joined from two segments.
  std::unique_ptr<THxReadOnlySequence> buffer = chain.Sequence();
  TBinder binder;
  std::vector<std::string> got;
  std::unique_ptr<THxHubMessage> m;
  while (protocol.TryParseMessage(buffer, &binder, m)) got.push_back(Describe(m.get()));
  EXPECT_EQ(got, (std::vector<std::string>{"THxPingMessage", "Close e"}));
  // The false that ended the loop must also have cleared the message of the round before.
  EXPECT_FALSE(m);
  EXPECT_EQ(TextOf(buffer.get()), "{\"type\":3");

  // A record of an unknown type is consumed and the next one still parses.
  TChain unknown({"{\"type\":9}\x1e{\"type\":6}\x1e"});
  // The buffer now points into the new chain, which has to live until the last check.
  buffer = unknown.Sequence();
  // False has two meanings: here the record is gone from the buffer, while for an unfinished
  // record the bytes stay. A loop that stops at the first false therefore leaves the ping behind
  // this record unread.
  EXPECT_FALSE(protocol.TryParseMessage(buffer, &binder, m));
  EXPECT_TRUE(protocol.TryParseMessage(buffer, &binder, m));
  EXPECT_TRUE(Is<THxPingMessage>(m.get()));
  EXPECT_TRUE(buffer->IsEmpty());
}

TEST(HxSignalRProtocol, HubExceptionIsCopiedAsItself) {
  HubException e("hub failed");
  // The copy is a new object owned by the caller, made from a pointer to the original.
  std::unique_ptr<Exception> copy = CopyException(&e);
  ASSERT_TRUE(copy);
  // The copy must keep the derived type; a copy made as a plain Exception would have the message
  // but fail this cast.
  EXPECT_TRUE(dynamic_cast<HubException*>(copy.get()));
  EXPECT_EQ(copy->Message, "hub failed");
}

}  // namespace
