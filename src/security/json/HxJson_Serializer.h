#pragma once
// The serializer: walks a value tree depth-first in document order and drives a writer, as
// JSON text into a string or a caller's stream, or as BSON into a caller's stream.
//
// Nothing is caught: writer errors pass to the caller, and the output then holds a partial
// document. A composite value with a member missing raises JSONException "Invalid value".

#include <memory>

#include "rtl/Streams.h"
#include "security/json/HxJson_Values.h"
#include "security/json/HxJson_Writers.h"

class TJSONSerializer : public TObject {
  NY_CLASS(TJSONSerializer, TObject)
 public:
  TJSONSerializer() = default;
  TJSONSerializer(const TJSONSerializer&) = delete;
  TJSONSerializer& operator=(const TJSONSerializer&) = delete;
  ~TJSONSerializer() override;

  // The writer class for text: TJSONTextWriter.
  virtual const TCustomJSONWriterClass* GetWriterClass() const;
  // Keeps Writer when it is exactly of the class, else replaces it.
  void SetWriterClass(const TCustomJSONWriterClass* WriterClass);

  // The JSON text of the value; empty for nil.
  AnsiString ToText(const TNyJSONValue* Value);
  // The JSON text into Stream, which is emptied first and stays the caller's; the writer
  // refers to it until the next call.
  void ToStream(const TNyJSONValue* Value, TStream* Stream);
  // The binary form into Stream, emptied first. Sets the sizes of the value's containers.
  void ToBinaryStream(TNyJSONValue* Value, TStream* Stream);
  // One value by its kind; nothing for nil, pairs, bytes and the token tags.
  void WriteValue(const TNyJSONValue* Value);

  std::unique_ptr<TCustomJSONWriter> Writer;

 private:
  void WriteObject(const TNyJSONObject* Object);
  void WriteStringMember(const TNyJSONString* Value, bool WithLength, bool Escape);
};
