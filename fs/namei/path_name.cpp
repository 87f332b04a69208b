// Path names copied into the kernel: one 4096-byte "names_cache" object holds the header
// and the text; a name too long for what the header leaves gets a separate header and the
// whole object as text.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/namei.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Builds a path_name from user or kernel text in one names_cache object and frees it again. A user
// copy first goes behind the header laid over the object; if it fills that space, a separately
// allocated header takes over and the text is read again from user space. The separate flag
// records which layout a name has, and path_name_release needs it to hand the memory back to the
// right allocators.
path_name *
path_name_embedded(void *object)
{
	auto *name = static_cast<path_name *>(object);
	name->name = reinterpret_cast<char *>(name + 1);
	name->uptr = user_ptr<const char>();
	name->aux = nullptr;
	name->separate = false;
	return name;
}

// The copy into the separate form: the whole object becomes text.
path_name *
path_name_separate(path_name *embedded, user_ptr<const char> user, long *length)
{
	// The object starts with the embedded header, so the copy below overwrites it. A failed
	// kzalloc leaves the embedded form intact for the caller to free.
	void *object = embedded;
	auto *name = static_cast<path_name *>(kzalloc(sizeof(path_name), GFP_KERNEL));
	if (!name)
		return ERR_PTR<path_name>(-ENOMEM);
	name->name = static_cast<char *>(object);
	name->separate = true;
	*length = strncpy_from_user(static_cast<char *>(object), user, PATH_MAX);
	return name;
}

} // namespace

path_name *
path_name_from_user_flags(user_ptr<const char> user, unsigned flags, int *empty)
{
	if (!names_cache)
		return ERR_PTR<path_name>(-ENOMEM);
	void *object = kmem_cache_alloc(names_cache, GFP_KERNEL);
	if (!object)
		return ERR_PTR<path_name>(-ENOMEM);
	path_name *name = path_name_embedded(object);
	char *text = const_cast<char *>(name->name);
	long length = strncpy_from_user(text, user, PATH_NAME_EMBEDDED_MAX);
	// No NUL came within the limit. The second copy starts at the first byte again and replaces
	// length, so the checks below judge that copy, including a fault in it.
	if (length == PATH_NAME_EMBEDDED_MAX) {
		path_name *separate = path_name_separate(name, user, &length);
		if (IS_ERR(separate)) {
			kmem_cache_free(names_cache, object);
			return separate;
		}
		name = separate;
	}
	long err = 0;
	if (length < 0)
		err = length;
	else if (length == 0 && empty)
		*empty = 1;
	if (!err && length == 0 && !(flags & WALK_EMPTY))
		err = -ENOENT;
	else if (!err && length >= PATH_MAX)
		err = -ENAMETOOLONG;
	if (err) {
		path_name_release(name);
		return ERR_PTR<path_name>(err);
	}
	name->uptr = user;
	name->aux = nullptr;
	return name;
}

path_name *
path_name_from_user(user_ptr<const char> user)
{
	return path_name_from_user_flags(user, 0, nullptr);
}

path_name *
path_name_from_kernel(const char *text)
{
	size_t length = strlen(text);
	// The NUL needs a byte too, so a text of exactly PATH_NAME_EMBEDDED_MAX characters is refused.
	if (long(length) >= PATH_NAME_EMBEDDED_MAX)
		return ERR_PTR<path_name>(-ENAMETOOLONG);
	if (!names_cache)
		return ERR_PTR<path_name>(-ENOMEM);
	void *object = kmem_cache_alloc(names_cache, GFP_KERNEL);
	if (!object)
		return ERR_PTR<path_name>(-ENOMEM);
	path_name *name = path_name_embedded(object);
	memcpy(const_cast<char *>(name->name), text, length + 1);
	return name;
}

void
path_name_release(path_name *name)
{
	// In the separate form the text goes first, because its address is read from the header.
	if (name->separate) {
		kmem_cache_free(names_cache, const_cast<char *>(name->name));
		kfree(name);
		return;
	}
	kmem_cache_free(names_cache, name);
}

} // namespace kernel
