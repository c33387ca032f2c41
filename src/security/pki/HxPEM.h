#pragma once
// The textual armour of RFC 7468: "-----BEGIN <label>-----", Base64 lines, "-----END
// <label>-----". Text around the blocks is ignored; inside a block only Base64 text and white
// space may stand (no RFC 1421 headers). A block without its end line or with broken Base64
// raises EHxError seWrongDataFormat.

#include <string_view>
#include <vector>

#include "rtl/System.h"

struct THxPEMBlock {
  AnsiString Label;
  TBytes Data;
};

class THxPEM {
 public:
  THxPEM() = delete;

  // Every block of text, in order. A begin line is one that starts with "-----BEGIN ".
  static std::vector<THxPEMBlock> DecodeAll(std::string_view text);
  // The data of the first block labelled label; false when there is none.
  static bool Decode(std::string_view text, std::string_view label, TBytes& data);
  // True when text holds a begin line.
  static bool HasBlock(std::string_view text);
  // The armour of data: Base64 in lines of 64 characters, each line ended by "\n".
  static AnsiString Encode(std::string_view label, const TBytes& data);
};
