// Extended attributes kept in memory: a list of (name, value) records for file systems with
// no backing store for them (tmpfs, kernfs). The list has a spin lock of its own, held only
// while it is searched or changed: records are allocated before it is taken and freed after
// it is released, so callers need no lock for the list's sake.
#pragma once

#include <kernel/locking/spinlock.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct memory_xattr_list {
	spinlock lock;
	list_link head;			// of records, the newest first
};

void memory_xattr_list_init(memory_xattr_list *xattrs);
// Frees every record.
void memory_xattr_list_free(memory_xattr_list *xattrs);

// Sets name to the size bytes at value, or removes it when value is null; flags as for
// setxattr (XATTR_CREATE: -EEXIST when present, XATTR_REPLACE: -ENODATA when absent). A
// replaced attribute keeps its place in the list, a new one goes first. 0, -ENODATA
// (removing an absent name) or -ENOMEM. May sleep.
[[nodiscard]] int simple_xattr_store(memory_xattr_list *xattrs, const char *name,
				     const void *value, size_t size, int flags);
// simple_xattr_store for setxattr: size 0 stores an empty value, never removes.
[[nodiscard]] int simple_xattr_update(memory_xattr_list *xattrs, const char *name,
				      const void *value, size_t size, int flags);
// The value's size, copied to value unless size is 0: -ERANGE when the buffer is too small,
// -ENODATA when absent.
[[nodiscard]] long simple_xattr_fetch(memory_xattr_list *xattrs, const char *name, void *value,
				      size_t size);
// The names, each ended by a NUL; "trusted." names only for callers with CAP_SYS_ADMIN.
// Size 0 asks for the length; -ERANGE when the buffer is too small.
[[nodiscard]] long simple_xattr_names(memory_xattr_list *xattrs, char *list, size_t size);

} // namespace kernel
