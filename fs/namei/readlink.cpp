// Reading a symlink's body back for readlink: whatever the file system's follow_link
// stores as the walk's link text, copied without a NUL and cut to the buffer.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

int
readlink_copy(user_ptr<char> buffer, int length, const char *link)
{
	if (IS_ERR(link))
		return int(PTR_ERR(link));
	// A negative length would become an enormous copy.
	if (length < 0)
		return -EINVAL;
	int n = int(strlen(link));
	if (n > length)
		n = length;
	if (copy_to_user(buffer, link, size_t(n)))
		return -EFAULT;
	return n;
}

int
generic_readlink(dentry *d, char *user_buffer, int length)
{
	path_walk_state walk = {};
	const inode_operations *ops = d->inode->iops;
	void *cookie = ops->follow_link(d, &walk);
	if (IS_ERR(cookie))
		return int(PTR_ERR(cookie));
	int res = readlink_copy(user_ptr<char>(reinterpret_cast<uintptr_t>(user_buffer)), length,
				static_cast<const char *>(walk.saved_links[0]));
	if (ops->put_link)
		ops->put_link(d, &walk, cookie);
	return res;
}

} // namespace kernel
