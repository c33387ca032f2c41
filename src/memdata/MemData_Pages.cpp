/*
 * Maps private anonymous memory in whole pages and unmaps it again. Both functions round the byte
 * count the same way, so the size first asked for is enough to free a block.
 */
#include "memdata/MemData_Pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "rtl/System.h"

namespace {

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

void* Map(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* AllocPages(std::size_t bytes, std::size_t alignment) noexcept {
  const std::size_t page = PageSize();
  if (bytes == 0) return nullptr;
  bytes = RoundUp(bytes, page);
  if (alignment <= page) return Map(bytes);
  // Room for an aligned start; what lies before and after it goes back at once.
  Byte* raw = static_cast<Byte*>(Map(bytes + alignment));
  if (!raw) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  // With alignment 65536 and a mapping at 28672, head is 36864 and tail 28672; together they make
  // up the extra alignment bytes. As head stays below alignment, tail is at least 1.
  const std::size_t head = RoundUp(address, alignment) - address;
  if (head > 0) ::munmap(raw, head);
  const std::size_t tail = alignment - head;
  if (tail > 0) ::munmap(raw + head + bytes, tail);
  return raw + head;
}

void FreePages(void* p, std::size_t bytes) noexcept {
  if (p) ::munmap(p, RoundUp(bytes, PageSize()));
}
