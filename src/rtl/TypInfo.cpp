/*
 * Turns enumeration ordinals into names and back, and keeps the registry of property tables. The
 * registry is a linked list whose nodes are the TPropPublisher objects themselves, each linked in
 * by its constructor. Property lookups climb from a class through its parents and search that list
 * for the table of each class on the way.
 */
#include "rtl/TypInfo.h"

#include "rtl/SysUtils.h"

NY_CLASS_IMPL(EPropertyError, Exception)

std::string_view GetEnumName(const TEnumTypeInfo& TypeInfo, Int64 Value) {
  if (Value < 0 || static_cast<UInt64>(Value) >= TypeInfo.ValueNames.size()) return {};
  return TypeInfo.ValueNames[static_cast<size_t>(Value)];
}

Integer GetEnumValue(const TEnumTypeInfo& TypeInfo, std::string_view Name) {
  // Should two ordinals share a name, the lower one is returned.
  for (size_t i = 0; i < TypeInfo.ValueNames.size(); ++i)
    if (SameText(TypeInfo.ValueNames[i], Name)) return static_cast<Integer>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// TPropAccess

namespace {

[[noreturn]] void NoSuchOperation() {
  throw EPropertyError(SInvalidPropertyOperation);
}

// The tables registered so far, the last first.
constinit std::atomic<const TPropPublisher*> publishers{nullptr};

// The class's own table; nil when it has none.
const TPropPublisher* FindPublisher(const TClass* cls) {
  // The acquire load pairs with the release in the constructor, so a node reached here has its
  // fields filled in. Classes are matched by metaclass address, not by name.
  for (const TPropPublisher* p = publishers.load(std::memory_order_acquire); p; p = p->Next)
    if (p->Class == cls) return p;
  return nullptr;
}

}  // namespace

void PropIndexError(Int32 Index) {
  throw EPropertyError(Format(SPropertyIndexError, {Index}));
}

Variant TPropAccess::GetValue(const TObject*) const {
  NoSuchOperation();
}
void TPropAccess::SetValue(TObject*, const Variant&) const {
  NoSuchOperation();
}
TObject* TPropAccess::GetObject(const TObject*) const {
  NoSuchOperation();
}
// Value owns the object passed in, so the object is freed as the exception leaves.
void TPropAccess::SetObject(TObject*, std::unique_ptr<TObject>) const {
  NoSuchOperation();
}
Int32 TPropAccess::GetLength(const TObject*) const {
  NoSuchOperation();
}
void TPropAccess::SetLength(TObject*, Int32) const {
  NoSuchOperation();
}
Variant TPropAccess::GetElement(const TObject*, Int32) const {
  NoSuchOperation();
}
void TPropAccess::SetElement(TObject*, Int32, const Variant&) const {
  NoSuchOperation();
}
TObject* TPropAccess::GetElementObject(const TObject*, Int32) const {
  NoSuchOperation();
}
void TPropAccess::SetElementObject(TObject*, Int32, std::unique_ptr<TObject>) const {
  NoSuchOperation();
}

// ---------------------------------------------------------------------------------------------
// The registry

TPropPublisher::TPropPublisher(const TClass* Class, std::span<const TPropInfo> Props) noexcept
    : Class(Class), Props(Props) {
  const TPropPublisher* head = publishers.load(std::memory_order_relaxed);
  do {
    // Next must be set before the node becomes reachable. A failed exchange reloads head, so the
    // link is set again on every try. Nothing unlinks a node, so it must outlive all lookups.
    Next = head;
  } while (!publishers.compare_exchange_weak(head, this, std::memory_order_release,
                                             std::memory_order_relaxed));
}

std::vector<const TPropInfo*> GetPropList(const TClass* Class) {
  std::vector<const TClass*> chain;
  for (const TClass* c = Class; c; c = c->ClassParent()) chain.push_back(c);
  std::vector<const TPropInfo*> list;
  // The chain runs from the class up to its root, so walking it backwards puts ancestors first. A
  // property redeclared in a descendant is listed twice, while GetPropInfo finds only the
  // descendant's row.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (const TPropPublisher* p = FindPublisher(*it))
      for (const TPropInfo& info : p->Props) list.push_back(&info);
  return list;
}

const TPropInfo* GetPropInfo(const TClass* Class, std::string_view Name) {
  // A nil Class skips the loop and yields nil.
  for (const TClass* c = Class; c; c = c->ClassParent())
    if (const TPropPublisher* p = FindPublisher(c))
      for (const TPropInfo& info : p->Props)
        if (SameText(info.Name, Name)) return &info;
  return nullptr;
}
