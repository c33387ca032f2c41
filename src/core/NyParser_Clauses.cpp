// Reading and rewriting one clause of a SELECT with the SQL lexer. Only lexemes are looked at:
// parenthesis depth and clause keywords. Positions are 1-based; a 0-based lexer position read
// as 1-based names the character just before the lexer position it stands for.

#include <algorithm>
#include <memory>

#include "core/NyParser.h"
#include "rtl/SysUtils.h"

namespace {

std::unique_ptr<TSQLParser> NewLexer(const TSQLParserClass* parserClass, std::string_view sql) {
  NY_ASSERT(parserClass != nullptr, "NyParser");
  std::unique_ptr<TParser> lexer = parserClass->Create(AnsiString(sql));
  auto* sqlLexer = dynamic_cast<TSQLParser*>(lexer.get());
  NY_ASSERT(sqlLexer != nullptr, "NyParser");
  lexer.release();
  return std::unique_ptr<TSQLParser>(sqlLexer);
}

// Moves to the SELECT of the statement (after a WITH list when there is one).
bool FindSelect(TSQLParser& p) {
  Int32 code = p.ToLexemOf({lxWITH, lxSELECT}, false);
  if (code == lxWITH) code = p.ToLexem(lxSELECT, true);
  return code == lxSELECT;
}

bool IsBlankChar(AnsiChar c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the body of the clause whose keyword was just read begins: after the blank that
// follows the keyword, or right after the keyword when no blank follows it.
Int64 BodyStart(const TSQLParser& p, std::string_view sql) {
  const Int64 after = p.CurrPos();  // 0-based index of the character after the keyword
  if (after < static_cast<Int64>(sql.size()) && IsBlankChar(sql[static_cast<size_t>(after)]))
    return after + 2;
  return after + 1;
}

// Reads the blank after a keyword (with OmitBlank off) and answers the position after it; when
// no blank follows, the lexeme read is given back, the position is right after the keyword and
// blank is cleared (the text inserted there then needs one).
Int64 PosAfterBlank(TSQLParser& p, bool& blank) {
  blank = p.GetNextCode() == lcBlank;
  if (!blank) p.Back();
  return p.CurrPos() + 1;
}

// Text of the 1-based positions from through to of s (empty when the range is).
AnsiString Slice(std::string_view s, Int64 from, Int64 to) {
  if (from < 1) from = 1;
  if (to > static_cast<Int64>(s.size())) to = static_cast<Int64>(s.size());
  if (to < from) return {};
  return AnsiString(s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1)));
}

void InsertAt(AnsiString& s, Int64 pos, std::string_view text) {
  const Int64 at = std::clamp<Int64>(pos - 1, 0, static_cast<Int64>(s.size()));
  s.insert(static_cast<size_t>(at), text);
}

void DeleteRange(AnsiString& s, Int64 from, Int64 to) {
  if (from < 1) from = 1;
  if (to > static_cast<Int64>(s.size())) to = static_cast<Int64>(s.size());
  if (to < from) return;
  s.erase(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

// The last character before the blanks that precede the next clause (rewriting routines read
// with OmitBlank off); 0 while not known.
struct TBlankTracker {
  Int64 BlankStart = 0;
  // Before a ";" followed only by blanks and comments so far.
  Int64 SemicolonPos = -1;
  // The lexeme before BlankStart is a line comment: text inserted there must start a new line,
  // or the comment would swallow it.
  bool AfterLineComment = false;

  void Note(const TSQLParser& p, Int32 code) {
    if (code == lcBlank) {
      if (BlankStart == 0) BlankStart = p.LexemPos();
      return;
    }
    BlankStart = 0;
    AfterLineComment = code == lcComment && !p.CurrText.starts_with(p.CommentBegin);
    if (code != lcComment) SemicolonPos = code == lxSemicolon ? p.LexemPos() : -1;
  }
  // The keyword that ended the reading directly follows BlankStart: inserted text needs a blank
  // after it, or it would run into the keyword.
  bool TouchesNext = false;

  // The reading stopped at a clause keyword.
  void StopAt(const TSQLParser& p) {
    if (BlankStart != 0) return;
    BlankStart = p.LexemPos();
    TouchesNext = true;
  }
  // At the end of the text, a trailing ";" stays behind whatever is inserted. Without blanks at
  // the end the text goes where the last reading began: before a trailing comment that the
  // lexer skipped, not behind it.
  void AtEnd(const TSQLParser& p) {
    if (SemicolonPos >= 0) {
      BlankStart = SemicolonPos;
      AfterLineComment = false;
    } else if (BlankStart == 0) {
      BlankStart = p.LexemPos();
    }
  }
};

bool ContainsCR(std::string_view s, Int64 count) {
  const size_t n = static_cast<size_t>(std::clamp<Int64>(count, 0, static_cast<Int64>(s.size())));
  return s.substr(0, n).find('\r') != std::string_view::npos;
}

}  // namespace

void GetClause(AnsiString& Result, std::string_view SQL, const TSQLParserClass* ParserClass,
               bool OmitComment, Int32 ClauseCode, std::string_view Prefix) {
  auto p = NewLexer(ParserClass, SQL);
  p->OmitComment = OmitComment;
  if (!FindSelect(*p)) {
    Result.clear();
    return;
  }
  Int64 start = 0;
  Int64 depth = 0;
  Int32 prevCode = p->CurrCode;
  std::string_view prevText = p->CurrText;
  for (;;) {
    const Int32 code = p->GetNextCode();
    if (code == lcEnd) break;
    const bool prefixed = prevCode != lcString && prevText == Prefix;
    if (depth == 0 && !prefixed) {
      if (code == ClauseCode) {
        start = BodyStart(*p, SQL);
      } else if (p->IsClauseLexem(code)) {
        p->Back();
        break;
      }
    }
    if (code == lxLeftParen)
      ++depth;
    else if (code == lxRightParen)
      --depth;
    prevCode = code;
    prevText = p->CurrText;
  }
  Result = start > 0 ? Slice(SQL, start, p->CurrPos()) : AnsiString();
}

void GetFromClause(AnsiString& Result, std::string_view SQL, const TSQLParserClass* ParserClass,
                   bool OmitComment, std::string_view Prefix) {
  GetClause(Result, SQL, ParserClass, OmitComment, lxFROM, Prefix);
}

void GetWhereClause(AnsiString& Result, std::string_view SQL, const TSQLParserClass* ParserClass,
                    bool OmitComment, std::string_view Prefix) {
  GetClause(Result, SQL, ParserClass, OmitComment, lxWHERE, Prefix);
}

void GetOrderBy(AnsiString& Result, std::string_view SQL, const TSQLParserClass* ParserClass) {
  auto p = NewLexer(ParserClass, SQL);
  p->OmitComment = true;
  if (!FindSelect(*p) || p->ToLexem(lxORDER, true) != lxORDER || p->GetNextCode() != lxBY) {
    Result.clear();
    return;
  }
  const Int64 start = BodyStart(*p, SQL);
  Int64 depth = 0;
  for (;;) {
    const Int32 code = p->GetNextCode();
    if (code == lcEnd) break;
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0 && (p->IsClauseLexem(code) || code == lxOFFSET)) {
      p->Back();
      break;
    }
  }
  Result = Trim(Slice(SQL, start, p->CurrPos()));
}

void GetWherePosition(std::string_view SQL, AnsiString& Condition,
                      const TSQLParserClass* ParserClass, bool OmitComment, std::string_view Prefix,
                      Int64& StartPos, Int64& EndPos) {
  auto p = NewLexer(ParserClass, SQL);
  p->OmitComment = OmitComment;
  if (!FindSelect(*p)) {
    StartPos = EndPos = -1;
    return;
  }
  bool whereFound = false;
  bool fromSeen = false;
  Int64 condStart = 0;
  Int64 depth = 0;
  Int32 prevCode = p->CurrCode;
  std::string_view prevText = p->CurrText;
  Int32 code;
  for (;;) {
    code = p->GetNextCode();
    if (code == lcEnd) break;
    const bool prefixed = prevCode != lcString && prevText == Prefix;
    if (depth == 0 && !prefixed) {
      if (code == lxWHERE) {
        whereFound = true;
        condStart = BodyStart(*p, SQL);
      } else if (code == lxFROM) {
        fromSeen = true;
      } else if (fromSeen && p->IsClauseLexem(code)) {
        break;
      }
    }
    if (code == lxLeftParen)
      ++depth;
    else if (code == lxRightParen)
      --depth;
    prevCode = code;
    prevText = p->CurrText;
  }

  EndPos = (code == lcEnd && prevCode == lxSemicolon) ? p->PrevLexemPos() : p->LexemPos();
  if (whereFound) {
    StartPos = condStart;
    if (prevCode == lcComment) {
      Condition = "\n) AND " + Condition + " ";
    } else if (EndPos < StartPos) {
      Condition = " " + Condition;
      StartPos = EndPos + 1;
    } else {
      Condition = ") AND " + Condition + " ";
    }
  } else {
    Condition = "\nWHERE " + Condition + " ";
    StartPos = EndPos + 1;
  }
}

void AddWhere(AnsiString& Result, std::string_view SQL, std::string_view Condition,
              const TSQLParserClass* ParserClass, bool OmitComment, std::string_view Prefix) {
  AnsiString res(SQL);
  if (!Trim(Condition).empty()) {
    AnsiString text(Condition);
    Int64 startPos, endPos;
    GetWherePosition(SQL, text, ParserClass, OmitComment, Prefix, startPos, endPos);
    if (startPos != -1) {
      InsertAt(res, endPos + 1, text);
      if (endPos >= startPos) InsertAt(res, startPos, "(");
    }
  }
  Result = std::move(res);
}

void SetWhere(AnsiString& Result, std::string_view SQL, std::string_view Condition,
              const TSQLParserClass* ParserClass, bool OmitComment, std::string_view Prefix) {
  AnsiString res(SQL);
  if (!Trim(Condition).empty()) {
    AnsiString text(Condition);
    Int64 startPos, endPos;
    GetWherePosition(SQL, text, ParserClass, OmitComment, Prefix, startPos, endPos);
    if (startPos != -1) {
      if (endPos < startPos) {
        InsertAt(res, startPos, text);
      } else {
        DeleteRange(res, startPos, endPos);
        InsertAt(res, startPos, " " + AnsiString(Condition));
      }
    }
  }
  Result = std::move(res);
}

void SetWhereAt(AnsiString& Result, std::string_view SQL, std::string_view Condition,
                const TSQLParserClass* ParserClass, bool OmitComment) {
  AnsiString res(SQL);
  const AnsiString condition(Condition);
  auto p = NewLexer(ParserClass, SQL);
  p->OmitBlank = false;
  p->OmitComment = OmitComment;
  if (!FindSelect(*p)) {
    Result = std::move(res);
    return;
  }
  Int64 pos = 0;
  bool blankAfter = true;
  Int64 depth = 0;
  TBlankTracker blanks;
  Int32 prev = p->CurrCode;
  for (;;) {
    const Int32 code = p->GetNextCode();
    if (code == lcEnd) {
      blanks.AtEnd(*p);
      break;
    }
    if (depth == 0 && code != lxWHERE && p->IsClauseLexem(code)) {
      blanks.StopAt(*p);
      break;
    }
    blanks.Note(*p, code);
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (code == lxWHERE && depth == 0) {
      if (!condition.empty())
        pos = PosAfterBlank(*p, blankAfter);
      else
        pos = prev == lcBlank ? p->PrevLexemPos() + 1 : p->LexemPos() + 1;
    }
    prev = code;
  }

  if (blanks.BlankStart == 0) blanks.BlankStart = static_cast<Int64>(res.size());
  if (pos > 0) DeleteRange(res, pos, blanks.BlankStart);
  if (!condition.empty()) {
    AnsiString text;
    if (pos == 0) {
      pos = blanks.BlankStart + 1;
      text = " WHERE " + condition;
      if (ContainsCR(res, pos) || blanks.AfterLineComment) text = "\n " + text;
    } else {
      text = blankAfter ? condition : " " + condition;
    }
    if (blanks.TouchesNext) text += ' ';
    InsertAt(res, pos, text);
  }
  Result = std::move(res);
}

void SetOrderBy(AnsiString& Result, std::string_view SQL, std::string_view Fields,
                const TSQLParserClass* ParserClass) {
  AnsiString fields(Fields);
  std::replace(fields.begin(), fields.end(), ';', ',');
  AnsiString res(SQL);
  auto p = NewLexer(ParserClass, SQL);
  p->OmitBlank = false;
  p->OmitComment = true;
  if (!FindSelect(*p)) {
    Result = std::move(res);
    return;
  }
  Int64 pos = 0;
  bool blankAfter = true;
  Int64 depth = 0;
  TBlankTracker blanks;
  Int32 prev = 0;
  for (;;) {
    const Int32 code = p->GetNextCode();
    if (code == lcEnd) {
      blanks.AtEnd(*p);
      break;
    }
    if (depth == 0 && p->CompareClauses(code, lxORDER) > 0) {
      blanks.StopAt(*p);
      break;
    }
    blanks.Note(*p, code);
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      if (depth > 0) --depth;
    } else if (code == lxORDER && depth == 0) {
      if (fields.empty()) pos = prev == lcBlank ? p->PrevLexemPos() + 1 : p->LexemPos() + 1;
      Int32 before = code;
      Int32 next = p->GetNextCode();
      if (next == lcBlank) {
        blanks.Note(*p, next);
        before = next;
        next = p->GetNextCode();
      }
      if (next != lxBY) {
        // Not an ORDER BY: read on from the lexeme after ORDER.
        pos = 0;
        p->Back();
        prev = before;
        continue;
      }
      blanks.Note(*p, next);
      if (!fields.empty()) pos = PosAfterBlank(*p, blankAfter);

      // The list: it ends at the end of the text or at a keyword outside parentheses and CASE
      // expressions other than ASC, DESC and FIRST.
      Int64 caseDepth = 0;
      Int32 listPrev = next;
      for (;;) {
        const Int32 c = p->GetNextCode();
        if (c == lcEnd) {
          blanks.AtEnd(*p);
          break;
        }
        blanks.Note(*p, c);
        if (c == lxLeftParen)
          ++depth;
        else if (c == lxRightParen && depth > 0)
          --depth;
        bool belongs;
        if (depth != 0) {
          belongs = true;
        } else if (c == lxCASE) {
          ++caseDepth;
          belongs = true;
        } else if (caseDepth > 0) {
          if (c == lxEND) --caseDepth;
          belongs = true;
        } else {
          belongs = c == lxASC || c == lxDESC || c == lxFIRST || c < 100 || c >= 1000;
        }
        if (!belongs) {
          // Keep the one blank before that keyword.
          blanks.BlankStart = listPrev == lcBlank ? p->LexemPos() - 1 : p->LexemPos();
          blanks.TouchesNext = listPrev != lcBlank;
          break;
        }
        listPrev = c;
      }
      break;
    }
    prev = code;
  }

  if (blanks.BlankStart == 0) blanks.BlankStart = static_cast<Int64>(res.size());
  if (pos > 0) DeleteRange(res, pos, blanks.BlankStart);
  if (!fields.empty()) {
    AnsiString text;
    if (pos == 0) {
      pos = blanks.BlankStart + 1;
      text = " ORDER BY " + fields;
      if (ContainsCR(res, pos) || blanks.AfterLineComment) text = "\n " + text;
    } else {
      text = blankAfter ? fields : " " + fields;
    }
    if (blanks.TouchesNext) text += ' ';
    InsertAt(res, pos, text);
  }
  Result = std::move(res);
}
