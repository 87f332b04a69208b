// Symbolic links kept in the page cache: the body is written into page 0 through the
// mapping's write_begin/write_end and read back through readpage, with a NUL placed after
// it (at most at offset 4095) so that a body is always a C string.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/page_symlink.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Page 0 with a reference and its body NUL-terminated, or an error pointer.
page *
symlink_page_read(inode *node, char **body)
{
	address_space *mapping = node->mapping;
	if (!mapping->a_ops->readpage)
		return static_cast<page *>(ERR_PTR(-EINVAL));
	page *pg = read_cache_page_gfp(mapping, 0, mapping_gfp_mask(mapping));
	if (IS_ERR(pg))
		return pg;
	char *text = static_cast<char *>(page_address(pg));
	const s64 size = node->size;
	text[size < PAGE_CACHE_SIZE - 1 ? size_t(size) : PAGE_CACHE_SIZE - 1] = '\0';
	*body = text;
	return pg;
}

} // namespace

int
__page_symlink(inode *node, const char *target, int len, int nofs)
{
	// The body must fit page 0 together with its NUL.
	if (len <= 0 || unsigned(len) > PAGE_CACHE_SIZE)
		return -ENAMETOOLONG;
	address_space *mapping = node->mapping;
	const unsigned flags = AOP_FLAG_UNINTERRUPTIBLE | (nofs ? AOP_FLAG_NOFS : 0);
	const unsigned bytes = unsigned(len - 1);
	for (;;) {
		page *pg = nullptr;
		void *fsdata = nullptr;
		int err = pagecache_write_begin(nullptr, mapping, 0, bytes, flags, &pg, &fsdata);
		if (err)
			return err;
		memcpy(page_address(pg), target, bytes);
		err = pagecache_write_end(nullptr, mapping, 0, bytes, bytes, pg, fsdata);
		if (err < 0)
			return err;
		if (unsigned(err) == bytes)
			break;
	}
	mark_inode_dirty(node);
	return 0;
}

int
page_symlink(inode *node, const char *target, int len)
{
	return __page_symlink(node, target, len, !(mapping_gfp_mask(node->mapping) & __GFP_FS));
}

void *
page_follow_link_light(dentry *d, path_walk_state *walk)
{
	char *body = nullptr;
	page *pg = symlink_page_read(d->inode, &body);
	walk->saved_links[walk->depth] = IS_ERR(pg) ? static_cast<void *>(pg) : body;
	return pg;
}

void
page_put_link(dentry *, path_walk_state *, void *cookie)
{
	if (cookie && !IS_ERR(cookie))
		put_page(static_cast<page *>(cookie));
}

int
page_readlink(dentry *d, char *user_buffer, int length)
{
	char *body = nullptr;
	page *pg = symlink_page_read(d->inode, &body);
	if (IS_ERR(pg))
		return int(PTR_ERR(pg));
	const int res = readlink_copy(user_ptr<char>(reinterpret_cast<uintptr_t>(user_buffer)),
				      length, body);
	put_page(pg);
	return res;
}

const inode_operations page_symlink_inode_operations = {
	.follow_link = page_follow_link_light,
	.readlink = generic_readlink,
	.put_link = page_put_link,
};

} // namespace kernel
