/*
 * Wraps the serializer and deserializer in single calls, so that a test can go from text or BSON
 * to a tree and back in one expression. Each call makes its own converter, and returned trees
 * belong to the caller and outlive it. Canon turns a tree into a compact text for comparison, and
 * ErrorOf turns a failure into its message.
 */
#pragma once
// Helpers of the JSON tests: parsing and writing in one call, the canonical form of a tree that
// the Python-made vectors use, BSON bytes as hex, and the message of an expected failure.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "TestUtil.h"
#include "rtl/Streams.h"
#include "security/json/HxJson.h"

inline std::unique_ptr<TNyJSONValue> Parse(std::string_view text, bool wide = false) {
  TJSONDeserializer d;
  return d.FromText(text, nullptr, wide);
}

inline std::string Text(const TNyJSONValue* v) {
  TJSONSerializer s;
  return s.ToText(v);
}

inline TBytes Bson(TNyJSONValue* v) {
  TMemoryStream stream;
  TJSONSerializer s;
  s.ToBinaryStream(v, &stream);
  TBytes bytes(static_cast<size_t>(stream.GetSize()));
  // An empty vector may have a null data pointer, which memcpy does not allow even for zero bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), stream.Memory(), bytes.size());
  return bytes;
}

inline std::unique_ptr<TNyJSONValue> FromBson(const TBytes& bytes) {
  TMemoryStream stream;
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  // Writing leaves the position at the end, so without this the reader would find no data.
  stream.SetPosition(0);
  TJSONDeserializer d;
  return d.FromBinaryStream(&stream, nullptr, false);
}

// MessageOf with "" when nothing is raised, which reads better in the tables of expected errors.
inline std::string ErrorOf(const std::function<void()>& f) {
  std::string message = MessageOf(f);
  // An empty result can also mean an exception with an empty message.
  return message == NothingRaised ? std::string() : message;
}

inline std::string HexOfText(std::string_view s) {
  // Hex keeps quotes, commas and braces in a text from being confused with Canon's own marks.
  return ToHex(TBytes(s.begin(), s.end()));
}

// The canonical form of make_json_vectors.py.
inline std::string Canon(const TNyJSONValue* v) {
  if (!v) return "<nil>";
  switch (v->Tag) {
    case jtObject: {
      const auto* o = static_cast<const TNyJSONObject*>(v);
      std::string s = "{";
      for (int i = 0; i < o->Pairs.Count(); ++i) {
        if (i) s += ',';
        // Pairs keep their order, so {"a":1} becomes {s61:i1}.
        s += "s" + HexOfText(o->Pairs[i]->GetName()) + ":" + Canon(o->Pairs[i]->Value.get());
      }
      return s + "}";
    }
    case jtArray: {
      const auto* a = static_cast<const TNyJSONArray*>(v);
      std::string s = "[";
      for (int i = 0; i < a->Elements.Count(); ++i) {
        if (i) s += ',';
        s += Canon(a->Elements[i]);
      }
      return s + "]";
    }
    case jtString:
      return "s" + HexOfText(static_cast<const TNyJSONString*>(v)->GetAsAnsiString());
    case jtNumber: {
      const auto* n = static_cast<const TNyJSONNumber*>(v);
      const std::string& t = n->Value;
      if (n->ValueTag == jtDouble) {
        double d = 0;
        std::from_chars(t.data(), t.data() + t.size(), d);
        UInt64 bits;
        std::memcpy(&bits, &d, 8);
        char buf[24];
        // Doubles appear as their bits, so 1.0 gives d3ff0000000000000 however it was spelled.
        std::snprintf(buf, sizeof buf, "d%016llx", static_cast<unsigned long long>(bits));
        return buf;
      }
      Int64 i = 0;
      const auto r = std::from_chars(t.data(), t.data() + t.size(), i);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return "i" + std::to_string(i);
      // An integer too large for Int64, such as 9223372036854775808, keeps its original digits.
      return "i" + t;
    }
    case jtBoolean:
      return static_cast<const TNyJSONBoolean*>(v)->Value ? "t" : "f";
    case jtNull:
      return "n";
    default:
      return "?" + std::to_string(v->Tag);
  }
}
