#include "python/Python_ConnectionPool.h"

#include "python/Python_HelpTexts.h"

NY_PYTHON_TYPE_CLASS_IMPL(TPythonConnectionPoolType, TPythonSequenceType, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonConnectionPoolingType, TPythonConnectionPoolType, TPythonObject)

namespace {

PyObject* PoolNew(PyTypeObject* type, PyObject*, PyObject*) {
  return type->tp_alloc(type, 0);
}

void PoolDealloc(PyObject* self) {
  Py_TYPE(self)->tp_free(self);
}

}  // namespace

bool TPythonConnectionPoolType::InitType() {
  SetTypeName("connection_pool");
  SetTypeDoc(HelpText(HelpPoolClass));
  TypeObject->tp_basicsize = sizeof(PyObject);
  TypeObject->tp_new = PoolNew;
  TypeObject->tp_dealloc = PoolDealloc;
  return TPythonSequenceType::InitType();
}
