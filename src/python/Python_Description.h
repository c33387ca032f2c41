#pragma once
// The description type: one result column as a read-only seven-item sequence (name, type_code,
// display_size, internal_size, precision, scale, null_ok) with the same values as members.

#include "python/Python_Objects.h"  // first: Python.h

#include "rtl/System.h"

class TPythonDescriptionType : public TPythonSequenceType {
  NY_CLASS_META(TPythonDescriptionType, TPythonSequenceType, TPythonObjectTypeClass)
 public:
  using TPythonSequenceType::TPythonSequenceType;
  bool InitType() override;
};

// Fills a new description object. Sizes below 0 are None; the text is copied.
void SetDescriptionFields(::PyObject* Description, const AnsiString& Name, long TypeCode,
                          long DisplaySize, long InternalSize, long Precision, long Scale,
                          bool NullOk);
