#include <numeric>

#include "rtl/Classes.h"
#include "rtl/Classes_Internal.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TStrings, TPersistent)
NY_CLASS_IMPL(TStringList, TStrings)

namespace {

// Runs f inside BeginUpdate/EndUpdate of list; the bracket is closed also when f raises.
template <class F>
void InUpdate(TStrings& list, F&& f) {
  list.BeginUpdate();
  try {
    f();
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStrings

void TStrings::Error(std::string_view msg, Int64 data) {
  throw EStringListError(ListFormatInt(msg, data));
}

int TStrings::CompareStrings(std::string_view s1, std::string_view s2) const {
  return CompareText(s1, s2);
}

int TStrings::Add(std::string_view s) {
  int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(std::string_view s, TObject* obj) {
  int index = Add(s);
  PutObject(index, obj);
  return index;
}

void TStrings::InsertObject(int index, std::string_view s, TObject* obj) {
  Insert(index, s);
  PutObject(index, obj);
}

void TStrings::Put(int index, std::string_view s) {
  TObject* obj = GetObject(index);
  InUpdate(*this, [&] {
    Delete(index);
    InsertObject(index, s, obj);
  });
}

// The generic forms below move objects with PutObject; a descendant that frees replaced
// objects overrides them.
void TStrings::Exchange(int index1, int index2) {
  AnsiString s1 = Get(index1), s2 = Get(index2);
  TObject* o1 = GetObject(index1);
  TObject* o2 = GetObject(index2);
  InUpdate(*this, [&] {
    Put(index1, s2);
    PutObject(index1, o2);
    Put(index2, s1);
    PutObject(index2, o1);
  });
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  AnsiString s = Get(curIndex);
  TObject* obj = GetObject(curIndex);
  InUpdate(*this, [&] {
    Delete(curIndex);
    InsertObject(newIndex, s, obj);
  });
}

int TStrings::IndexOf(std::string_view s) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(std::string_view name) const {
  for (int i = 0, n = Count(); i < n; ++i) {
    AnsiString s = Get(i);
    size_t p = s.find(NameValueSeparator);
    if (p != AnsiString::npos && CompareStrings(std::string_view(s).substr(0, p), name) == 0)
      return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* obj) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (GetObject(i) == obj) return i;
  return -1;
}

void TStrings::AddStrings(const TStrings& strings) {
  // A snapshot, so that adding a list to itself (or to a list it shares state with) is finite.
  std::vector<std::pair<AnsiString, TObject*>> items;
  items.reserve(strings.Count());
  for (int i = 0, n = strings.Count(); i < n; ++i)
    items.emplace_back(strings.Get(i), strings.GetObject(i));
  InUpdate(*this, [&] {
    for (auto& [s, obj] : items) AddObject(s, obj);
  });
}

AnsiString TStrings::Names(int index) const {
  AnsiString s = Get(index);
  size_t p = s.find(NameValueSeparator);
  return p == AnsiString::npos ? AnsiString() : s.substr(0, p);
}

AnsiString TStrings::ValueFromIndex(int index) const {
  AnsiString s = Get(index);
  size_t p = s.find(NameValueSeparator);
  return p == AnsiString::npos ? AnsiString() : s.substr(p + 1);
}

AnsiString TStrings::Values(std::string_view name) const {
  int index = IndexOfName(name);
  return index < 0 ? AnsiString() : ValueFromIndex(index);
}

void TStrings::SetValues(std::string_view name, std::string_view value) {
  int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  AnsiString line(name);
  line += NameValueSeparator;
  line += value;
  // A new line goes through Add, so that a sorted list puts it in its place.
  if (index < 0)
    Add(line);
  else
    Put(index, line);
}

AnsiString TStrings::Text() const {
  AnsiString r;
  for (int i = 0, n = Count(); i < n; ++i) {
    r += Get(i);
    r += sLineBreak;
  }
  return r;
}

void TStrings::SetText(std::string_view text) {
  InUpdate(*this, [&] {
    Clear();
    size_t p = 0, n = text.size();
    while (p < n) {
      size_t start = p;
      while (p < n && text[p] != '\r' && text[p] != '\n') ++p;
      Add(text.substr(start, p - start));
      if (p < n && text[p] == '\r') ++p;
      if (p < n && text[p] == '\n') ++p;
    }
  });
}

AnsiString TStrings::GetDelimited(char delimiter, char quote) const {
  int n = Count();
  if (n == 1 && Get(0).empty()) return AnsiString(2, quote);
  AnsiString r;
  for (int i = 0; i < n; ++i) {
    AnsiString s = Get(i);
    bool quoted = false;
    for (char c : s)
      if (c == quote || c == delimiter ||
          (!StrictDelimiter && static_cast<unsigned char>(c) <= ' ')) {
        quoted = true;
        break;
      }
    if (i > 0) r += delimiter;
    if (!quoted) {
      r += s;
      continue;
    }
    r += quote;
    for (char c : s) {
      r += c;
      if (c == quote) r += quote;
    }
    r += quote;
  }
  return r;
}

void TStrings::SetDelimited(std::string_view text, char delimiter, char quote) {
  const size_t n = text.size();
  auto blank = [&](size_t i) {
    return !StrictDelimiter && static_cast<unsigned char>(text[i]) <= ' ';
  };
  InUpdate(*this, [&] {
    Clear();
    size_t p = 0;
    while (p < n && blank(p)) ++p;
    while (p < n) {
      AnsiString s;
      if (text[p] == quote) {
        // Up to the closing quote, doubled quotes made single; unterminated: to the end.
        for (++p; p < n; ++p) {
          if (text[p] == quote) {
            if (p + 1 < n && text[p + 1] == quote) {
              s += quote;
              ++p;
              continue;
            }
            ++p;
            break;
          }
          s += text[p];
        }
      } else {
        size_t start = p;
        while (p < n && text[p] != delimiter && !blank(p)) ++p;
        s.assign(text.substr(start, p - start));
      }
      Add(s);
      while (p < n && blank(p)) ++p;
      if (p < n && text[p] == delimiter) {
        if (p + 1 == n) Add("");  // a trailing delimiter ends with an empty item
        for (++p; p < n && blank(p);) ++p;
      }
    }
  });
}

AnsiString TStrings::DelimitedText() const {
  return GetDelimited(Delimiter, QuoteChar);
}

void TStrings::SetDelimitedText(std::string_view text) {
  SetDelimited(text, Delimiter, QuoteChar);
}

AnsiString TStrings::CommaText() const {
  return GetDelimited(',', '"');
}

void TStrings::SetCommaText(std::string_view text) {
  SetDelimited(text, ',', '"');
}

void TStrings::BeginUpdate() {
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) SetUpdateState(false);
}

void TStrings::Assign(const TPersistent* source) {
  auto* src = dynamic_cast<const TStrings*>(source);
  if (!src) {
    TPersistent::Assign(source);
    return;
  }
  if (src == this) return;
  InUpdate(*this, [&] {
    Clear();
    AddStrings(*src);
  });
}

// ---------------------------------------------------------------------------------------------
// TStringList

TStringList::~TStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  if (OwnsObjects)
    for (TStringItem& item : items_) delete item.FObject;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error(SListIndexError, index);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

int TStringList::CompareStrings(std::string_view s1, std::string_view s2) const {
  return caseSensitive_ ? CompareStr(s1, s2) : CompareText(s1, s2);
}

AnsiString TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[index].FString;
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[index].FObject;
}

void TStringList::Put(int index, std::string_view s) {
  if (sorted_) Error(SSortedListError, 0);
  CheckIndex(index);
  Changing();
  items_[index].FString.assign(s);
  Changed();
}

void TStringList::PutObject(int index, TObject* obj) {
  CheckIndex(index);
  Changing();
  TObject* old = items_[index].FObject;
  items_[index].FObject = obj;
  if (OwnsObjects && old != obj) delete old;
  Changed();
}

void TStringList::InsertItem(int index, std::string_view s, TObject* obj) {
  Changing();
  items_.insert(items_.begin() + index, TStringItem{AnsiString(s), obj});
  Changed();
}

int TStringList::Add(std::string_view s) {
  return AddObject(s, nullptr);
}

int TStringList::AddObject(std::string_view s, TObject* obj) {
  int index = Count();
  if (sorted_ && Find(s, index)) {
    switch (Duplicates) {
      case dupIgnore:
        return index;
      case dupError:
        Error(SDuplicateString, 0);
      case dupAccept: {
        // After the equal strings, so that equal strings keep the order they came in.
        int hi = Count();
        while (index < hi) {
          int mid = index + (hi - index) / 2;
          if (CompareStrings(items_[mid].FString, s) <= 0)
            index = mid + 1;
          else
            hi = mid;
        }
        break;
      }
    }
  }
  InsertItem(index, s, obj);
  return index;
}

void TStringList::Insert(int index, std::string_view s) {
  InsertObject(index, s, nullptr);
}

void TStringList::InsertObject(int index, std::string_view s, TObject* obj) {
  if (sorted_) Error(SSortedListError, 0);
  if (index < 0 || index > Count()) Error(SListIndexError, index);
  InsertItem(index, s, obj);
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  TObject* obj = items_[index].FObject;
  items_.erase(items_.begin() + index);
  if (OwnsObjects) delete obj;
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  std::vector<TStringItem> old;
  old.swap(items_);
  if (OwnsObjects)
    for (TStringItem& item : old) delete item.FObject;
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  if (sorted_) Error(SSortedListError, 0);
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(items_[index1], items_[index2]);
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  if (sorted_) Error(SSortedListError, 0);
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  if (curIndex == newIndex) return;
  Changing();
  auto first = items_.begin();
  if (curIndex < newIndex)
    std::rotate(first + curIndex, first + curIndex + 1, first + newIndex + 1);
  else
    std::rotate(first + newIndex, first + curIndex, first + curIndex + 1);
  Changed();
}

int TStringList::IndexOf(std::string_view s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

bool TStringList::Find(std::string_view s, int& index) const {
  int lo = 0, hi = Count();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (CompareStrings(items_[mid].FString, s) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  index = lo;
  return lo < Count() && CompareStrings(items_[lo].FString, s) == 0;
}

void TStringList::SortBy(const std::function<bool(int, int)>& less) {
  std::vector<int> order(items_.size());
  std::iota(order.begin(), order.end(), 0);
  ListMergeSort(order, less);
  std::vector<TStringItem> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[i]));
  items_.swap(sorted);
}

void TStringList::Sort() {
  CustomSort([](const TStringList& list, int a, int b) {
    return list.CompareStrings(list.items_[a].FString, list.items_[b].FString);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (sorted_ || Count() < 2) return;
  Changing();
  SortBy([&](int a, int b) { return compare(*this, a, b) < 0; });
  Changed();
}

void TStringList::SetSorted(bool value) {
  if (value == sorted_) return;
  if (value) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == caseSensitive_) return;
  caseSensitive_ = value;
  if (sorted_) {
    // Sort does nothing while the flag is set.
    sorted_ = false;
    SetSorted(true);
  }
}
