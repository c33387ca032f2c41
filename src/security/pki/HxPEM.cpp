/*
 * Turns armoured text into labelled binary blocks and back, keeping no state between calls.
 * DecodeAll does the reading: it finds a begin line, checks the label, looks for the end line with
 * the same label, filters the Base64 between them, decodes it and goes on after the end line.
 * Decode picks one block from that result, so a broken block anywhere in the text raises an error
 * even when the wanted one is intact. HasBlock looks only for a begin mark, so its true does not
 * promise that DecodeAll succeeds.
 */
#include "security/pki/HxPEM.h"

#include <algorithm>

#include "crypto/NyBase64.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxPkiConsts.h"

namespace {

constexpr std::string_view BeginMark = "-----BEGIN ";
constexpr std::string_view EndMark = "-----END ";
constexpr std::string_view Dashes = "-----";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The position of the next line that starts with mark, at or after from; npos when none.
size_t FindLineStart(std::string_view text, std::string_view mark, size_t from) {
  // A mark in the middle of a line is passed over and the search resumes one character on. CR
  // alone counts as a line break too.
  for (size_t at = text.find(mark, from); at != std::string_view::npos;
       at = text.find(mark, at + 1))
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') return at;
  return std::string_view::npos;
}

// RFC 7468 labels: visible characters but "-", single blanks or hyphens between them.
bool IsValidLabel(std::string_view label) {
  // An empty label is accepted, so "-----BEGIN -----" opens a block that "-----END -----" closes.
  if (label.empty()) return true;
  if (label.front() == ' ' || label.front() == '-' || label.back() == ' ' || label.back() == '-')
    return false;
  for (size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == ' ' || c == '-') {
      // The check of the last character above keeps i + 1 inside the label, since a separator
      // cannot stand at the end.
      if (label[i + 1] == ' ' || label[i + 1] == '-') return false;
    } else if (c < 0x21 || c > 0x7E) {
      return false;
    }
  }
  return true;
}

// The Base64 characters of the block body, "=" padding included, or false.
bool CollectBase64(std::string_view body, TBytes& chars) {
  // Padding may only close the text: "QQ==" passes, "QQ==QQ==" fails at the first letter after
  // "=", "QQ=" fails on its length and "Q===" on its three padding signs.
  size_t padding = 0;
  for (char c : body) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++padding;
    } else if (!IsBase64Char(c) || padding) {
      return false;
    }
    chars.push_back(Byte(c));
  }
  return padding <= 2 && chars.size() % 4 == 0;
}

}  // namespace

std::vector<THxPEMBlock> THxPEM::DecodeAll(std::string_view text) {
  std::vector<THxPEMBlock> blocks;
  size_t at = 0;
  while ((at = FindLineStart(text, BeginMark, at)) != std::string_view::npos) {
    const size_t labelStart = at + BeginMark.size();
    const size_t labelEnd = text.find(Dashes, labelStart);
    const size_t lineEnd = text.find_first_of("\r\n", labelStart);
    // The closing dashes must stand on the begin line itself; otherwise the label would run on
    // into a later line.
    if (labelEnd == std::string_view::npos ||
        (lineEnd != std::string_view::npos && lineEnd < labelEnd))
      throw EHxError(AnsiString(SPEMInvalidLabel), seWrongDataFormat);
    const std::string_view label = text.substr(labelStart, labelEnd - labelStart);
    if (!IsValidLabel(label)) throw EHxError(AnsiString(SPEMInvalidLabel), seWrongDataFormat);
    const size_t bodyStart = labelEnd + Dashes.size();

    // The label is part of the end mark searched for, so an end line with another label counts as
    // body text and its dashes then fail the Base64 check.
    const AnsiString endLine = AnsiString(EndMark) + AnsiString(label) + AnsiString(Dashes);
    const size_t endAt = FindLineStart(text, endLine, bodyStart);
    if (endAt == std::string_view::npos)
      throw EHxError::CreateFmt(SPEMNoEndLine, {label}, seWrongDataFormat);

    TBytes chars;
    if (!CollectBase64(text.substr(bodyStart, endAt - bodyStart), chars))
      throw EHxError::CreateFmt(SPEMInvalidBase64, {label}, seWrongDataFormat);
    blocks.push_back({AnsiString(label), TBase64::Decode(chars)});
    at = endAt + endLine.size();
  }
  return blocks;
}

bool THxPEM::Decode(std::string_view text, std::string_view label, TBytes& data) {
  // The label is compared exactly, case included, and data stays untouched unless a block matches.
  for (THxPEMBlock& block : DecodeAll(text)) {
    if (block.Label == label) {
      data = std::move(block.Data);
      return true;
    }
  }
  return false;
}

bool THxPEM::HasBlock(std::string_view text) {
  return FindLineStart(text, BeginMark, 0) != std::string_view::npos;
}

AnsiString THxPEM::Encode(std::string_view label, const TBytes& data) {
  if (!IsValidLabel(label)) throw EHxError(AnsiString(SPEMInvalidLabel), seWrongDataFormat);
  const TBytes base64 = TBase64::Encode(data);
  AnsiString text = AnsiString(BeginMark) + AnsiString(label) + AnsiString(Dashes) + "\n";
  for (size_t i = 0; i < base64.size(); i += 64) {
    // The last line takes what is left: 136 Base64 characters give lines of 64, 64 and 8.
    const size_t n = std::min<size_t>(64, base64.size() - i);
    text.append(reinterpret_cast<const char*>(base64.data()) + i, n);
    text += '\n';
  }
  text += AnsiString(EndMark) + AnsiString(label) + AnsiString(Dashes) + "\n";
  return text;
}
