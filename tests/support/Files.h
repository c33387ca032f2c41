#pragma once
// A whole file read or written at once, as bytes or as text.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "rtl/System.h"

// The bytes of a file; empty when it cannot be read.
inline TBytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the file anew with data as its whole content.
inline void WriteFileBytes(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
}

inline void WriteFileBytes(const std::filesystem::path& path, const TBytes& data) {
  WriteFileBytes(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}
