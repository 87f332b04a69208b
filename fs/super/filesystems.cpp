// The registry of file-system types: a chain in registration order, looked up by name
// (loading "fs-<name>" on demand), and listed for /proc/filesystems and root mounting.
#include <kernel/errno.h>
#include <kernel/fs/super.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// The chain is walked through pointers to its links, so the same search yields either a match or
// the place to append. A type found by get_fs_type carries a reference on its owner module, which
// the caller drops with put_filesystem.
fs_type *file_systems;

// The link holding the type of that name, or the tail link where it would be appended.
fs_type **
find_filesystem(const char *name, size_t len)
{
	fs_type **p;
	for (p = &file_systems; *p; p = &(*p)->next) {
		// name need not end at len, so both tests are needed: "ext" must not match "ext4", while
		// the first four characters of "fuse.sub" must match "fuse".
		if (strlen((*p)->name) == len && !strncmp((*p)->name, name, len))
			break;
	}
	return p;
}

fs_type *
get_fs_type_by_name(const char *name, size_t len)
{
	fs_type *type = *find_filesystem(name, len);
	if (type && !try_module_get(type->owner))
		type = nullptr;
	return type;
}

} // namespace

int
register_filesystem(fs_type *type)
{
	if (strchr(type->name, '.'))
		__builtin_trap();
	// A type that is already linked with another behind it is caught here; the name search below
	// catches the last one.
	if (type->next)
		return -EBUSY;
	fs_type **p = find_filesystem(type->name, strlen(type->name));
	if (*p)
		return -EBUSY;
	*p = type;
	return 0;
}

__init int
unregister_filesystem(fs_type *type)
{
	for (fs_type **p = &file_systems; *p; p = &(*p)->next) {
		if (*p != type)
			continue;
		*p = type->next;
		type->next = nullptr;
		synchronize_rcu();
		return 0;
	}
	return -EINVAL;
}

fs_type *
get_fs_type(const char *name)
{
	const char *dot = strchr(name, '.');
	size_t len = dot ? size_t(dot - name) : strlen(name);
	fs_type *type = get_fs_type_by_name(name, len);
	// The module's init may have registered the type, so the search is repeated after a successful
	// load.
	if (!type && __request_module(true, "fs-%.*s", int(len), name) == 0)
		type = get_fs_type_by_name(name, len);
	// A name with a subtype is accepted only by types that support one; the reference just taken
	// has to be dropped before refusing.
	if (type && dot && !(type->fs_flags & FS_HAS_SUBTYPE)) {
		put_filesystem(type);
		type = nullptr;
	}
	return type;
}

void
put_filesystem(fs_type *type)
{
	module_put(type->owner);
}

namespace {

const char *
device_column(const fs_type *type)
{
	return (type->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev";
}

} // namespace

__init int
filesystem_list_print(char *buffer)
{
	constexpr int limit = 4096 - 80;
	int len = 0;
	for (fs_type *type = file_systems; type && len < limit; type = type->next)
		len += snprintf(buffer + len, size_t(4096 - len), "%s\t%s\n", device_column(type),
				type->name);
	return len;
}

size_t
filesystems_text(char *buf, size_t size)
{
	size_t len = 0;
	if (size)
		buf[0] = 0;
	for (fs_type *type = file_systems; type; type = type->next) {
		// Once the buffer is full, snprintf gets a null pointer and size 0 and only counts, so the
		// result is the full text length even when it exceeds size.
		size_t room = len < size ? size - len : 0;
		len += size_t(snprintf(room ? buf + len : nullptr, room, "%s\t%s\n",
				       device_column(type), type->name));
	}
	return len;
}

} // namespace kernel
