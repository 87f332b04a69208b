// Extended attributes kept in memory: a list of (name, value) records for file systems with
// no backing store for them. The list has no lock of its own; its owner serialises every
// call (the inode mutex the VFS holds, or a lock of the owner's).
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct simple_xattrs {
	list_link head;			// of records, in the order they were set
};

void simple_xattrs_init(simple_xattrs *xattrs);
// Frees every record.
void simple_xattrs_free(simple_xattrs *xattrs);

// Sets name to the size bytes at value, or removes it when value is null; flags as for
// setxattr (XATTR_CREATE: -EEXIST when present, XATTR_REPLACE: -ENODATA when absent). A
// replaced attribute moves to the end of the list. 0, -ENODATA (removing an absent name) or
// -ENOMEM. May sleep.
[[nodiscard]] int simple_xattr_set(simple_xattrs *xattrs, const char *name, const void *value,
				   size_t size, int flags);
// The value's size, copied to value unless size is 0: -ERANGE when the buffer is too small,
// -ENODATA when absent.
[[nodiscard]] long simple_xattr_get(simple_xattrs *xattrs, const char *name, void *value,
				    size_t size);
// The names, each ended by a NUL, leaving out those starting with hidden_prefix (null: none);
// size 0 asks for the length. -ERANGE when the buffer is too small.
[[nodiscard]] long simple_xattr_list(simple_xattrs *xattrs, const char *hidden_prefix,
				     char *list, size_t size);

} // namespace kernel
