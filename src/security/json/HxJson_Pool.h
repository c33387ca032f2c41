#pragma once
// The memory of the value objects. A document is thousands of small objects built together
// and mostly freed together, so they come from slabs of 16 KB that a thread fills in order,
// cut from chunks of 256 KB; a chunk goes back to the heap when the last object of its slabs
// has been freed. Any thread may free any value. Objects above 256 bytes, and every object in a
// sanitizer build (so that the sanitizers see each one), come from the global heap.

#include <cstddef>

// A block of at least Size bytes, 16-byte aligned; raises std::bad_alloc.
void* JSONPoolAlloc(size_t Size);
// Frees a block of JSONPoolAlloc, given the same Size.
void JSONPoolFree(void* Block, size_t Size) noexcept;
