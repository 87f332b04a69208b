// From a pointer to a member back to the object that embeds it: how intrusive lists and
// trees find their owners.
#pragma once

#include <stddef.h>

// The object of type `type` whose member `member` is at ptr. Keeps const-ness out of the
// picture on purpose: every user embeds links in objects it owns and may change.
#define container_of(ptr, type, member)                                                    \
	(reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) -                           \
				  __builtin_offsetof(type, member)))
