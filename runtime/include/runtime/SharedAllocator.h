#pragma once
// The process-wide shared allocator: the recording engine's CLSID_SharedAllocator object,
// created on first use (under a lock; a failed creation is tried again on the next call) and
// kept until the library's detach calls ReleaseSharedAllocator.
//
// Memory rule: every block the system hands out across modules (getter copies of attribute
// stores, SharedAlloc) comes from the process's C heap: the engine's allocator allocates with
// malloc, and a store without an allocator falls back to malloc too. So such a block may be
// freed through SharedFree, through the Free of the container that handed it out, or through
// the Free of any other object of the system.
#include "runtime/AttributeContainer.h"

// The allocator AddRef'd into out (when not null). 0, or the result of its creation.
HRESULT GetSharedAllocator(ISharedAllocator** out);
// The allocator's Alloc; null when the allocator cannot be created.
void* SharedAlloc(ULONG bytes);
// The allocator's Free. When the allocator cannot be created the block still goes back to the
// C heap and the creation's result is returned. A null pointer is ignored.
HRESULT SharedFree(void* p);
// Drops the kept allocator; the next use creates it again.
void ReleaseSharedAllocator();
