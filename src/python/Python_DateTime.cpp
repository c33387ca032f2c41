#include "python/Python_DateTime.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>

#include "python/Python_Errors.h"
#include "python/Python_Utils.h"

NY_CLASS_IMPL(TPythonDateTime_CAPI, TObject)

TPythonDateTime_CAPI::TPythonDateTime_CAPI() {
  TPyRef module(PyImport_ImportModule("datetime"));
  if (!module) return;
  PyObject** fields[] = {&DateType,      &DateTimeType, &TimeType,
                         &TimeDeltaType, &TZInfoType,   &TimeZoneType};
  const char* names[] = {"date", "datetime", "time", "timedelta", "tzinfo", "timezone"};
  for (size_t i = 0; i < std::size(names); ++i) {
    *fields[i] = PyObject_GetAttrString(module.Get(), names[i]);
    if (!*fields[i]) PyErr_Clear();
  }
}

TPythonDateTime_CAPI::~TPythonDateTime_CAPI() {
  Py_XDECREF(DateType);
  Py_XDECREF(DateTimeType);
  Py_XDECREF(TimeType);
  Py_XDECREF(TimeDeltaType);
  Py_XDECREF(TZInfoType);
  Py_XDECREF(TimeZoneType);
}

namespace {

// Kept to the end of the process: the interpreter may still classify values at exit.
std::unique_ptr<TPythonDateTime_CAPI>& DateTimeCache() {
  static TImmortal<std::unique_ptr<TPythonDateTime_CAPI>> cache;
  return cache.value;
}

// A second and its microseconds: the whole second is the floor, the microseconds the rest
// rounded to the nearest, halves to even. 1000000 microseconds are not carried: the datetime
// constructors refuse them.
bool SplitSeconds(double seconds, Int64& whole, int& microseconds) {
  if (!std::isfinite(seconds)) return false;
  const double floor = std::floor(seconds);
  // Beyond what a signed 64-bit count (and so any datetime) holds.
  if (floor < -9.2e18 || floor > 9.2e18) return false;
  whole = static_cast<Int64>(floor);
  microseconds = static_cast<int>(std::nearbyint((seconds - floor) * 1e6));
  return true;
}

// The whole second of a time field as the int the constructors take, or -1 (which they
// refuse with their own message) when it cannot be one.
int SecondArgument(Int64 whole) {
  return whole < 0 || whole > std::numeric_limits<int>::max() ? -1 : static_cast<int>(whole);
}

// The local date and time at ticks seconds after the epoch, with the offset from UTC in force
// at that instant (daylight saving included), as datetime.fromtimestamp gives it.
void LocalTimeAt(double ticks, tm& local, int& microseconds) {
  Int64 seconds = 0;
  if (!SplitSeconds(ticks, seconds, microseconds) || seconds < std::numeric_limits<time_t>::min() ||
      seconds > std::numeric_limits<time_t>::max())
    throw Exception("invalid ticks value");
  const time_t t = static_cast<time_t>(seconds);
  if (!localtime_r(&t, &local)) throw Exception("invalid ticks value");
  // A leap second reads as the last second of its minute, as the datetime types hold it.
  if (local.tm_sec > 59) local.tm_sec = 59;
}

PyObject* CachedType(PyObject* TPythonDateTime_CAPI::*field) {
  const TPythonDateTime_CAPI* cache = PythonDateTime();
  PyObject* type = cache ? cache->*field : nullptr;
  if (!type) PyErr_SetString(PyExc_ImportError, "the datetime module is not available");
  return type;
}

}  // namespace

TPythonDateTime_CAPI* PythonDateTime() {
  return DateTimeCache().get();
}

void EnsurePythonDateTime() {
  if (DateTimeCache()) return;
  auto cache = std::make_unique<TPythonDateTime_CAPI>();
  if (!cache->DateType || !cache->DateTimeType || !cache->TimeType) RaisePythonError();
  DateTimeCache() = std::move(cache);
}

// Date, Time and Timestamp make C API calls only: no native exception can arise in them.
PyObject* PythonDate(PyObject*, PyObject* args) {
  int year = 0, month = 0, day = 0;
  if (!PyArg_ParseTuple(args, "iii", &year, &month, &day)) return nullptr;
  PyObject* type = CachedType(&TPythonDateTime_CAPI::DateType);
  return type ? PyObject_CallFunction(type, "iii", year, month, day) : nullptr;
}

PyObject* PythonTime(PyObject*, PyObject* args) {
  int hour = 0, minute = 0;
  double second = 0;
  PyObject* timezone = nullptr;
  if (!PyArg_ParseTuple(args, "iid|O", &hour, &minute, &second, &timezone)) return nullptr;
  PyObject* type = CachedType(&TPythonDateTime_CAPI::TimeType);
  if (!type) return nullptr;
  Int64 whole = -1;
  int microsecond = 0;
  if (!SplitSeconds(second, whole, microsecond)) whole = -1;
  if (timezone)
    return PyObject_CallFunction(type, "iiiiO", hour, minute, SecondArgument(whole), microsecond,
                                 timezone);
  return PyObject_CallFunction(type, "iiii", hour, minute, SecondArgument(whole), microsecond);
}

PyObject* PythonTimestamp(PyObject*, PyObject* args) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  PyObject* timezone = nullptr;
  if (!PyArg_ParseTuple(args, "iii|iidO", &year, &month, &day, &hour, &minute, &second, &timezone))
    return nullptr;
  PyObject* type = CachedType(&TPythonDateTime_CAPI::DateTimeType);
  if (!type) return nullptr;
  Int64 whole = -1;
  int microsecond = 0;
  if (!SplitSeconds(second, whole, microsecond)) whole = -1;
  if (timezone)
    return PyObject_CallFunction(type, "iiiiiiiO", year, month, day, hour, minute,
                                 SecondArgument(whole), microsecond, timezone);
  return PyObject_CallFunction(type, "iiiiiii", year, month, day, hour, minute,
                               SecondArgument(whole), microsecond);
}

namespace {

// The local time of the seconds since the epoch that args holds, made into a value of the type at
// field by make(type, local time, microsecond).
template <class F>
PyObject* FromTicks(PyObject* args, PyObject* TPythonDateTime_CAPI::*field, F&& make) {
  double ticks = 0;
  if (!PyArg_ParseTuple(args, "d", &ticks)) return nullptr;
  return GuardedCall<PyObject*>(ModuleErrorHandler(), SProgrammingError, nullptr,
                                [&]() -> PyObject* {
                                  tm local{};
                                  int microsecond = 0;
                                  LocalTimeAt(ticks, local, microsecond);
                                  PyObject* type = CachedType(field);
                                  if (!type) return nullptr;
                                  return make(type, local, microsecond);
                                });
}

}  // namespace

PyObject* PythonDateFromTicks(PyObject*, PyObject* args) {
  return FromTicks(args, &TPythonDateTime_CAPI::DateType, [](PyObject* type, const tm& local, int) {
    return PyObject_CallFunction(type, "iii", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday);
  });
}

PyObject* PythonTimeFromTicks(PyObject*, PyObject* args) {
  return FromTicks(args, &TPythonDateTime_CAPI::TimeType,
                   [](PyObject* type, const tm& local, int microsecond) {
                     return PyObject_CallFunction(type, "iiii", local.tm_hour, local.tm_min,
                                                  local.tm_sec, microsecond);
                   });
}

PyObject* PythonTimestampFromTicks(PyObject*, PyObject* args) {
  return FromTicks(args, &TPythonDateTime_CAPI::DateTimeType,
                   [](PyObject* type, const tm& local, int microsecond) {
                     return PyObject_CallFunction(type, "iiiiiii", local.tm_year + 1900,
                                                  local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                                  local.tm_min, local.tm_sec, microsecond);
                   });
}
