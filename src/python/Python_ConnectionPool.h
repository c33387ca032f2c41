#pragma once
// The type of the module attribute `connection_pool`. Its object stands for the module-wide
// pooling settings; it has no attributes yet, since connections are not pooled yet.

#include "python/Python_Objects.h"  // first: Python.h

#include "rtl/System.h"

// The type of the pool view objects and, below it, of `connection_pool` itself.
class TPythonConnectionPoolType : public TPythonSequenceType {
  NY_CLASS_META(TPythonConnectionPoolType, TPythonSequenceType, TPythonObjectTypeClass)
 public:
  using TPythonSequenceType::TPythonSequenceType;
  // Name "connection_pool", the pool help text as doc, bare objects.
  bool InitType() override;
};

class TPythonConnectionPoolingType : public TPythonConnectionPoolType {
  NY_CLASS_META(TPythonConnectionPoolingType, TPythonConnectionPoolType, TPythonObjectTypeClass)
 public:
  using TPythonConnectionPoolType::TPythonConnectionPoolType;
};
