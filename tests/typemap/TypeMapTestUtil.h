#pragma once
// Shared by the converter tests: a destination area filled with a marker, so that "nothing
// stored" and "written too far" show, and the bytes of a value as they lie in memory.

#include <cstring>
#include <string>

#include "typemap/NyDataTypeMap_Routines.h"

template <size_t N, Byte Marker = 0xA5>
struct TSlot {
  alignas(8) Byte bytes[N];
  TSlot() { std::memset(bytes, Marker, sizeof bytes); }
  bool Untouched() const { return UntouchedFrom(0); }
  bool UntouchedFrom(size_t from) const {
    for (size_t i = from; i < sizeof bytes; ++i)
      if (bytes[i] != Marker) return false;
    return true;
  }
  std::string Head(size_t n) const { return std::string(reinterpret_cast<const char*>(bytes), n); }
  template <class T>
  T Get() const {
    return Load<T>(bytes);
  }
};

template <class T>
std::string Raw(const T& v) {
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  return s;
}
