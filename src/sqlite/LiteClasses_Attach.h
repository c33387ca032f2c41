#pragma once
// The KEY clause of "ATTACH [DATABASE] file AS schema KEY key". The engine reads the clause and
// drops the key, so the command takes the clause out of the statement it prepares and hands the
// key to the attached file itself (TCodecOpenScope, LiteStatic.h): the key text never reaches
// the engine's copy of the statement (its SQL text, traces, expanded SQL).

#include <string_view>

#include "rtl/System.h"

enum TAttachKeyKind : Byte {
  akNone,       // no KEY clause, or KEY NULL: the file is attached plain (or with its URI key)
  akLiteral,    // a text or BLOB literal, in Literal
  akParameter,  // a parameter marker, between ExprStart and ExprEnd
  akRefused,    // an expression of another kind, or a number: Refusal says why
};

// What one statement says about attaching. The literal key is wiped with the object.
class TAttachStatement {
 public:
  TAttachStatement() = default;
  TAttachStatement(const TAttachStatement&) = delete;
  TAttachStatement& operator=(const TAttachStatement&) = delete;
  ~TAttachStatement() { Clear(); }

  void Clear();
  // Whether the clause is there to take out.
  bool HasClause() const { return ClauseEnd > ClauseStart; }

  bool IsAttach = false;
  // The clause (with the blanks before it) and the key expression, as offsets into the text.
  size_t ClauseStart = 0, ClauseEnd = 0;
  size_t ExprStart = 0, ExprEnd = 0;
  TAttachKeyKind Kind = akNone;
  AnsiString Literal;
  AnsiString Refusal;
};

// Reads the statement at the start of Text (up to its first ";" outside parentheses) with the
// SQLite lexer into Into; false when it is no ATTACH statement. A KEY is the first word KEY
// outside parentheses after the schema name (which may itself be the word KEY).
bool ReadAttachStatement(std::string_view Text, TAttachStatement& Into);
