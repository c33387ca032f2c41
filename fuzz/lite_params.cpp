// The SQLite command's scan of a statement text for its parameter markers (":name", ":"quoted
// name"", "?") and its statement kind. The parsed text is never longer than the input (a quoted
// name loses its quotes), every marker's place lies inside it in text order, each marker names a
// parameter of the command's list (when the command makes the list), and a second scan of the same
// text gives the same result.
//
// Input: an options byte (bit 0: the parameter check off), then the SQL text.

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "access/NyProps.h"
#include "sqlite/LiteClasses_Command.h"

namespace {

struct TScan {
  std::string Final;
  std::vector<std::string> Names;
  std::vector<std::pair<Int32, Int32>> Places;
  int Kind = 0;
};

TScan Scan(bool paramCheck, std::string_view text) {
  TSQLiteCommand command;
  if (!paramCheck) command.SetProp(prParamCheck, false);
  TScan scan;
  if (!fuzz::Guarded([&] { command.SetSQL(text); })) return scan;
  scan.Final = command.GetFinalSQL();
  scan.Kind = static_cast<int>(command.ParsedSQLType);
  FUZZ_CHECK(scan.Final.size() <= text.size());

  TParamDescs* params = command.GetParams();
  for (int i = 0; i < params->Count(); ++i) scan.Names.push_back(params->GetItem(i)->GetName());
  TMqParamsInfo* infos = command.GetParamsInfo();
  Int32 previousEnd = 1;
  for (int i = 0; i < infos->Count(); ++i) {
    const TMqParamInfo* info = infos->GetItem(i);
    FUZZ_CHECK(info->StartPosition >= previousEnd);
    FUZZ_CHECK(info->EndPosition > info->StartPosition);
    FUZZ_CHECK(static_cast<size_t>(info->EndPosition) <= scan.Final.size() + 1);
    // Without the check the list is the caller's: a marker may name no parameter of it.
    if (paramCheck) {
      FUZZ_CHECK(info->Param != nullptr);
      bool listed = false;
      for (int j = 0; j < params->Count() && !listed; ++j)
        listed = params->GetItem(j) == info->Param;
      FUZZ_CHECK(listed, info->ParamName);
    }
    previousEnd = info->EndPosition;
    scan.Places.emplace_back(info->StartPosition, info->EndPosition);
  }
  return scan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool paramCheck = !fuzz::Input::Bit(in.Byte(), 0);
  const std::string_view text = in.TakeRest();
  const TScan first = Scan(paramCheck, text);
  const TScan second = Scan(paramCheck, text);
  fuzz::Same("parsed text of a second scan", first.Final, second.Final);
  FUZZ_CHECK(first.Names == second.Names);
  FUZZ_CHECK(first.Places == second.Places);
  FUZZ_CHECK(first.Kind == second.Kind);
  return 0;
}
