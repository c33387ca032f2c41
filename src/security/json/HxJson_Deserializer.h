#pragma once
// The deserializer: turns the tokens of a reader into a tree of values. It reads JSON text by
// default, the binary form on request, or goes on with a reader the caller has positioned.
//
// The caller owns the returned tree. On an error nothing is returned: every value built so far
// is freed, an owned reader is ended, and the reader's or the deserializer's JSONException
// passes on ("Invalid Object", "Invalid Array", "Invalid value" and the per-form messages).
// Containers nested deeper than MaxDepth raise "Maximum nesting depth exceeded".

#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "rtl/Streams.h"
#include "security/json/HxJson_Readers.h"
#include "security/json/HxJson_Values.h"

class TJSONDeserializer : public TObject {
  NY_CLASS(TJSONDeserializer, TObject)
 public:
  TJSONDeserializer() = default;
  TJSONDeserializer(const TJSONDeserializer&) = delete;
  TJSONDeserializer& operator=(const TJSONDeserializer&) = delete;
  ~TJSONDeserializer() override;

  // The reader class for text: TJSONTextReader.
  virtual const TCustomJSONReaderClass* GetReaderClass() const;
  // Keeps the reader when it is of the class; otherwise creates and owns one.
  void SetReaderClass(const TCustomJSONReaderClass* ReaderClass);
  void FreeReader();

  // The first value of the text (any bytes, read as UTF-8); nil when there is none.
  std::unique_ptr<TNyJSONValue> FromText(std::string_view Text, void* Context, bool UseWideStrings);
  // The same from Stream's current position; the stream stays the caller's.
  std::unique_ptr<TNyJSONValue> FromStream(TStream* Stream, void* Context, bool UseWideStrings);
  // One BSON document from Stream's current position.
  std::unique_ptr<TNyJSONValue> FromBinaryStream(TStream* Stream, void* Context,
                                                 bool UseWideStrings);
  // Goes on with the caller's reader, begun and owned by the caller.
  std::unique_ptr<TNyJSONValue> FromReader(TCustomJSONReader* Reader, void* Context,
                                           bool UseWideStrings);

  std::unique_ptr<TNyJSONValue> Deserialize();
  // The value that Tag starts, with Parent as its parent (element Index of it when Parent is an
  // array); nil for the token tags.
  std::unique_ptr<TNyJSONValue> ReadValue(TNyJSONTag Tag, TNyJSONValue* Parent, Int32 Index = -1);
  virtual std::unique_ptr<TNyJSONPair> ReadPair(TNyJSONObject* Object, TNyJSONTag Tag);
  virtual std::unique_ptr<TNyJSONValue> ReadRegex(TNyJSONValue* Parent);

  void* Context = nullptr;
  TCustomJSONReader* Reader = nullptr;  // owned when OwnsReader
  bool OwnsReader = false;
  bool UseWideStrings = false;
  Int32 MaxDepth = JSONDefaultMaxDepth;

 protected:
  std::unique_ptr<TNyJSONObject> ReadObject(TNyJSONValue* Parent, Int32 Index = -1);
  std::unique_ptr<TNyJSONArray> ReadArray(TNyJSONValue* Parent, Int32 Index = -1);
  std::unique_ptr<TNyJSONValue> ReadNumberValue(TNyJSONValue* Parent);
  std::unique_ptr<TNyJSONString> ReadStringValue(TNyJSONValue* Parent, bool Unescape);
  std::unique_ptr<TNyJSONString> ReadName(TNyJSONValue* Parent, bool Unescape);
  std::unique_ptr<TNyJSONString> CreateStringValue(TNyJSONValue* Parent);

 private:
  std::unique_ptr<TNyJSONValue> ReadTimestamp(TNyJSONValue* Parent);
  std::unique_ptr<TNyJSONValue> ReadBinaryValue(TNyJSONValue* Parent);
  std::unique_ptr<TNyJSONValue> ReadDBPointer(TNyJSONValue* Parent);
  std::unique_ptr<TNyJSONValue> ReadJavaCode(TNyJSONValue* Parent);
  std::unique_ptr<TNyJSONValue> ReadJavaScopeCode(TNyJSONValue* Parent);
  std::unique_ptr<TNyJSONString> ReadText(TNyJSONValue* Parent, bool IsName, bool Unescape);
  // The reader's ReadTag and ReadNameSeparator.
  TNyJSONTag NextTag();
  bool NameSeparator();
  // The reader's separator, else JSONException with message.
  void Separator(const char* message);
  void Begin(TNyJSONValue* value);
  void End(TNyJSONValue* value);

  std::unique_ptr<TCustomJSONReader> ownedReader_;  // Reader when OwnsReader
  TJSONStreamReader* streamReader_ = nullptr;       // Reader as a stream reader, if it is one
  TJSONTextReader* textReader_ = nullptr;           // Reader when it is exactly a text reader
  Int32 depth_ = 0;
  // Members read at each depth, gathered before they enter their container so that its list
  // is allocated once at its final size. Kept between documents; a deque, because the frames
  // further out hold references to their levels while deeper ones are added.
  std::deque<std::vector<std::unique_ptr<TNyJSONPair>>> pairScratch_;
  std::deque<std::vector<std::unique_ptr<TNyJSONValue>>> elementScratch_;
};
