#pragma once
// Memory taken from the system in whole pages and given back to it when freed, whatever else
// the process allocates. The record store takes its large blocks this way: blocks from the C
// heap may stay with the process after they are freed (the heap gives back only its top, and
// it serves large requests from itself once large blocks have been freed before).

#include <cstddef>

// Blocks at least this large are taken in pages.
inline constexpr std::size_t PagedBlockMinBytes = 128 * 1024;

// bytes (rounded up to whole pages) starting at a multiple of alignment (a power of two of at
// least the page size; 0 for the page size); nil when the system refuses.
void* AllocPages(std::size_t bytes, std::size_t alignment = 0) noexcept;
// Gives back what AllocPages(bytes, ...) answered; nil is ignored.
void FreePages(void* p, std::size_t bytes) noexcept;
