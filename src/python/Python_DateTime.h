#pragma once
// The cache of the datetime module's types, made once when the first module object is made and
// kept for the process, and the module functions Date, Time, Timestamp and their *FromTicks
// forms, which build standard datetime objects.

#include "python/Python_Types.h"  // first: Python.h

#include "rtl/System.h"

class TPythonDateTime_CAPI : public TObject {
  NY_CLASS(TPythonDateTime_CAPI, TObject)
 public:
  // Imports "datetime" and keeps one reference to each type; a missing attribute leaves its
  // field empty. When the import fails every field stays empty and its error stays pending.
  TPythonDateTime_CAPI();
  ~TPythonDateTime_CAPI() override;
  TPythonDateTime_CAPI(const TPythonDateTime_CAPI&) = delete;
  TPythonDateTime_CAPI& operator=(const TPythonDateTime_CAPI&) = delete;

  PyObject* DateType = nullptr;
  PyObject* DateTimeType = nullptr;
  PyObject* TimeType = nullptr;
  PyObject* TimeDeltaType = nullptr;
  PyObject* TZInfoType = nullptr;
  PyObject* TimeZoneType = nullptr;
};

// The process-wide cache; nil before the first module object.
TPythonDateTime_CAPI* PythonDateTime();
// Makes the cache unless it exists; raises EPythonError when datetime cannot be imported or
// lacks one of the three types the module builds.
void EnsurePythonDateTime();

// The module functions (positional arguments).
PyObject* PythonDate(PyObject* self, PyObject* args);
PyObject* PythonTime(PyObject* self, PyObject* args);
PyObject* PythonTimestamp(PyObject* self, PyObject* args);
PyObject* PythonDateFromTicks(PyObject* self, PyObject* args);
PyObject* PythonTimeFromTicks(PyObject* self, PyObject* args);
PyObject* PythonTimestampFromTicks(PyObject* self, PyObject* args);
