// The VFS operations of jffs2 inodes: the tables jffs2_iget and the creating operations
// install by file type, the page-cache reading and writing of regular files, and the
// attribute changes, each of them expressed as new nodes on flash.
#pragma once

#include <kernel/device/cdev.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/types.h>

#include "nodelist/nodelist.h"

namespace kernel {

struct attr_change;
struct mapping_operations;
struct page;

extern const inode_operations jffs2_dir_inode_operations;
extern const file_operations jffs2_dir_operations;
// Also the inode operations of device nodes, FIFOs and sockets.
extern const inode_operations jffs2_file_inode_operations;
extern const file_operations jffs2_file_operations;
extern const mapping_operations jffs2_file_address_operations;
extern const inode_operations jffs2_symlink_inode_operations;

// Reads the locked page's 4 KiB of file data (zeros past the data); the page stays locked.
// The caller holds f->sem, or alloc_sem (the collector).
[[nodiscard]] int jffs2_page_fill(jffs2_inode_state *f, page *pg);
// The same for the page cache's filler (data is the inode), then unlocks the page. The
// caller holds f->sem, or alloc_sem, which keeps the inode's nodes still.
[[nodiscard]] int jffs2_page_fill_unlock(void *data, page *pg);

int jffs2_file_fsync(file *f, s64 start, s64 end, int datasync);
long jffs2_file_ioctl(file *f, unsigned cmd, unsigned long arg);

// A new in-core inode for dir's child: owner, group, number and times set, ri filled for
// its first node. Returned hashed, new and with its f->sem held, or an error pointer.
[[nodiscard]] inode *jffs2_new_inode(inode *dir, u16 mode, jffs2_raw_inode *ri);
// Writes the node that changes node's attributes or size (no permission checks).
[[nodiscard]] int jffs2_do_setattr(inode *node, const attr_change *change);
int jffs2_setattr(dentry *d, attr_change *change);
void jffs2_dirty_inode(inode *node, int flags);

// The directory-entry type of a mode: its file-type bits, regular when there are none.
constexpr u8
jffs2_dirent_type(u16 mode)
{
	u8 type = u8((mode & S_IFMT) >> 12);
	return type ? type : JFFS2_DT_REG;
}

// A device number's bytes as stored in its inode's node: 2 when major and minor both fit a
// byte, else 4. Returns the length.
inline u32
jffs2_encode_dev(u8 out[4], u32 dev)
{
	u32 major = MAJOR(dev), minor = MINOR(dev);
	u32 v;
	u32 len;
	if (major < 256 && minor < 256) {
		v = major << 8 | minor;
		len = 2;
	} else {
		v = (minor & 0xff) | major << 8 | (minor & ~0xffu) << 12;
		len = 4;
	}
	for (u32 i = 0; i < len; i++)
		out[i] = u8(v >> (8 * i));
	return len;
}

} // namespace kernel
