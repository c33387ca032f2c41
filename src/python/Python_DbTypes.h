#pragma once
// The DB-API type objects (dbtype objects: STRING, BINARY, NUMBER, DATETIME, ROWID, SPECIFIC),
// each a map from database type code to type name that answers `in` by code and by name and
// compares equal to each code it holds; the "specific" type that marks database-specific values;
// and the special numbers NaN, Infinity and the negative infinity (reached as -Infinity).

#include "python/Python_Objects.h"  // first: Python.h

#include "rtl/System.h"

// The native side of a dbtype object (its record holds no pointer to it).
class TPyDbTypes : public TPythonObject {
  NY_CLASS(TPyDbTypes, TPythonObject)
 public:
  TPyDbTypes() = default;
};

class TPythonDbTypesType : public TPythonSequenceType {
  NY_CLASS_META(TPythonDbTypesType, TPythonSequenceType, TPythonObjectTypeClass)
 public:
  using TPythonSequenceType::TPythonSequenceType;
  bool InitType() override;
};

// A type whose objects are laid out as type objects.
class TPythonCustomSpecificType : public TPythonObjectType {
  NY_CLASS_META(TPythonCustomSpecificType, TPythonObjectType, TPythonObjectTypeClass)
 public:
  using TPythonObjectType::TPythonObjectType;
  bool InitType() override;
  virtual Py_ssize_t GetRecordSize() const;  // the size of a type object
  virtual void FillTypeRecord();             // name, record size, flags
  virtual const char* GetShortName() const;  // "specific"
};

class TPythonSpecificType : public TPythonCustomSpecificType {
  NY_CLASS_META(TPythonSpecificType, TPythonCustomSpecificType, TPythonObjectTypeClass)
 public:
  using TPythonCustomSpecificType::TPythonCustomSpecificType;
  void FillTypeRecord() override;  // and the doc
};

// A type with bare objects: NaN, Infinity, the negative infinity.
class TPythonSpecialNumberType : public TPythonObjectType {
  NY_CLASS_META(TPythonSpecialNumberType, TPythonObjectType, TPythonObjectTypeClass)
 public:
  using TPythonObjectType::TPythonObjectType;
  bool InitType() override;
  virtual TPythonType GetNumberKind() const;  // abstract here
  // Name (the module name, "." and the kind's name), size, flags, creation, deallocation, doc.
  virtual void FillTypeRecord();
};

// Equal to any object of its type, unequal to everything else; no order.
class TPythonNaNType : public TPythonSpecialNumberType {
  NY_CLASS_META(TPythonNaNType, TPythonSpecialNumberType, TPythonObjectTypeClass)
 public:
  using TPythonSpecialNumberType::TPythonSpecialNumberType;
  TPythonType GetNumberKind() const override;
  void FillTypeRecord() override;
};

// Negation gives the current module's negative infinity.
class TPythonInfinityType : public TPythonSpecialNumberType {
  NY_CLASS_META(TPythonInfinityType, TPythonSpecialNumberType, TPythonObjectTypeClass)
 public:
  using TPythonSpecialNumberType::TPythonSpecialNumberType;
  TPythonType GetNumberKind() const override;
  void FillTypeRecord() override;

 private:
  PyNumberMethods numberMethods_{};
};

class TPythonNegInfinityType : public TPythonSpecialNumberType {
  NY_CLASS_META(TPythonNegInfinityType, TPythonSpecialNumberType, TPythonObjectTypeClass)
 public:
  using TPythonSpecialNumberType::TPythonSpecialNumberType;
  TPythonType GetNumberKind() const override;
};
