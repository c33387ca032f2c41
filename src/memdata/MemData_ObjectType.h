#pragma once
// Object types: the description of a structured field (data-type codes 35 to 38) as a list of
// named, typed attributes, each of which may be structured in turn; attribute paths such as
// ADDRESS.LINES[2].CITY resolved into chains of attribute steps; and TDBObject, the base of object
// values held in the slots of structured fields.
//
// Ownership: a TObjectType is a shared object (one reference per holder: field descriptors,
// attributes, object values) and owns its attributes; an attribute and a TDBObject each hold one
// reference to their object type. A chain of TAttributeChain steps belongs to whoever holds one of
// its steps: destroying any step destroys them all.

#include <memory>
#include <string_view>

#include "core/NyTypes.h"
#include "memdata/MemData_Shared.h"
#include "rtl/Ownership.h"
#include "rtl/System.h"

class TObjectType;

inline constexpr const char* SAttributeNotFound = "Attribute %s not found";

// One attribute of an object type. Name, DataType, Length, Size and Fixed pass on to the child
// field descriptor the record store makes from it.
class TAttribute : public TObject {
  NY_CLASS(TAttribute, TObject)
 public:
  TAttribute() = default;
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;
  // Releases the reference to ObjectType.
  ~TAttribute() override;

  virtual AnsiString GetName() const { return Name; }

  // The object type of a structured attribute, nil otherwise. SetObjectType releases the old one
  // and adds a reference to the new one; nothing happens when value is the current one.
  TObjectType* ObjectType() const { return objectType_.Get(); }
  void SetObjectType(TObjectType* value);

  AnsiString Name;  // as the provider gave it
  Word DataType = 0;
  Word Length = 0;
  Int32 Size = 0;
  bool Fixed = false;

 private:
  TRef<TObjectType> objectType_;
};

// One step of a resolved attribute path: the attribute and, for an array element step, its
// index (-1 for a named step). The steps form a doubly linked chain; whoever holds a step owns the
// whole chain, and destroying any step destroys every step in both directions.
class TAttributeChain : public TObject {
  NY_CLASS(TAttributeChain, TObject)
 public:
  // Links the new step behind prev (prev's Next becomes this step); prev may be nil. prev must be
  // the last step of its chain.
  TAttributeChain(TAttribute* attribute, TAttributeChain* prev, Int32 index);
  TAttributeChain(const TAttributeChain&) = delete;
  TAttributeChain& operator=(const TAttributeChain&) = delete;
  // Unlinks and destroys the neighbours, and through them the rest of the chain.
  ~TAttributeChain() override;

  TAttribute* Attribute() const { return attribute_; }  // not owned
  Int32 Index() const { return index_; }
  TAttributeChain* Prev() const { return prev_; }
  TAttributeChain* Next() const { return next_; }

  TAttributeChain* First();
  TAttributeChain* Last();

  // The path from this step to the end of the chain: names joined by ".", an element step as
  // "[<index>]" without name or dot (A, element 3, B reads A[3].B).
  AnsiString GetFullName() const;

 private:
  TAttribute* attribute_;
  Int32 index_;
  TAttributeChain* prev_ = nullptr;
  TAttributeChain* next_ = nullptr;
};

// The description of a structured data type, shared by every field, attribute and object value
// that uses it (reference-counted; end its life with Free). An array type holds one attribute
// named "ELEMENT" describing its elements, and Size is the number of elements the record store
// expands.
class TObjectType : public TSharedObject {
  NY_CLASS(TObjectType, TSharedObject)
 public:
  TObjectType() = default;

  // Attribute paths: dot-separated names and "[n]" element steps, matched ignoring case (locale
  // upper-casing); blanks and control characters before each step are skipped.

  // The last step of the resolved path, or nil when the path does not resolve (no partial chain
  // is left). The caller owns the chain.
  std::unique_ptr<TAttributeChain> FindAttributeChain(std::string_view path) const;
  // The attribute of the last step, or nil.
  virtual TAttribute* FindAttribute(std::string_view path) const;
  // FindAttribute, or raises Exception "Attribute <path> not found".
  TAttribute* AttributeByName(std::string_view path) const;
  // The first step of the resolved chain; raises Exception "Attribute <path> not found".
  std::unique_ptr<TAttributeChain> GetAttributeChain(std::string_view path) const;

  TAttribute* Attributes(int index) const {
    return static_cast<TAttribute*>(attributes_.Items(index));
  }
  int AttributeCount() const { return attributes_.Count(); }
  // The owning list, for providers that fill the type; its items must be TAttributes.
  TNyObjectList& AttributeList() { return attributes_; }
  // Appends an attribute, which the type then owns; answers it.
  TAttribute* AddAttribute(std::unique_ptr<TAttribute> attribute);

  Word DataType = 0;  // structured code, 35 to 38
  Int32 Size = 0;

 protected:
  ~TObjectType() override = default;

 private:
  TNyObjectList attributes_;  // of TAttribute, owned
};

// The base of object values: an instance of an object type, held in the slot of a structured
// field. The record store's child fields read and write attributes through it; in the base an
// attribute has no value and is always null.
class TDBObject : public TSharedObject {
  NY_CLASS(TDBObject, TSharedObject)
 public:
  TDBObject() = default;

  TObjectType* ObjectType() const { return objectType_.Get(); }
  // Releases the old object type and adds a reference to the new one, unless they are the same.
  virtual void SetObjectType(TObjectType* value);

  // The value of the attribute at the path: value points at it (in the slot format of its data
  // type) with length bytes, isBlank tells it is null, and freeBuffer that the caller frees the
  // buffer (Marshal::FreeHGlobal). The base answers value nil and both flags true, and leaves
  // length alone.
  virtual void GetAttributeValue(std::string_view name, void*& value, Word& length, bool& isBlank,
                                 bool& freeBuffer);
  // Stores length bytes at value as the attribute at the path; nothing in the base.
  virtual void SetAttributeValue(std::string_view name, const void* value, Word length);
  // Whether the attribute at the path is null; true in the base.
  virtual bool GetAttributeIsNull(std::string_view name);

 protected:
  // Releases the reference to ObjectType.
  ~TDBObject() override;

 private:
  TRef<TObjectType> objectType_;
};
