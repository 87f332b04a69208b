// Directories: names are looked up and listed from the directory's in-memory entry list
// (sorted by name hash), never from flash; every change of a name is a new entry node,
// where a deletion is an entry naming inode 0. Renames write the new name before the old
// one goes, so a failure leaves the inode reachable under both names, never under none.
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/name_ops.h>
#include <kernel/printk/printk.h>
#include <kernel/fs/xattr.h>
#include <kernel/file/read_write.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/timekeeping.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>

#include "../jffs2_internal.h"
#include "../ops.h"
#include "../xattr/xattr.h"
#include "../super.h"
#include "../write.h"

namespace kernel {

namespace {

const u8 *
name_bytes(const dentry *d)
{
	return reinterpret_cast<const u8 *>(d->d_name.name);
}

void
dir_times_set(inode *dir, u32 seconds)
{
	dir->mtime = dir->ctime = {s32(seconds), 0};
}

// Whether a directory still names anything: deletion entries do not count.
bool
has_live_entry(jffs2_inode_state *f)
{
	for (const jffs2_dirent_entry *fd = f->dents; fd; fd = fd->next)
		if (fd->ino)
			return true;
	return false;
}

dentry *
jffs2_dir_lookup(inode *dir, dentry *d, unsigned)
{
	if (d->d_name.len > JFFS2_MAX_NAME_LEN)
		return ERR_PTR<dentry>(-ENAMETOOLONG);
	jffs2_inode_state *dir_f = jffs2_state_of(dir);
	u32 hash = full_name_hash(d->d_name.name, d->d_name.len);
	const jffs2_dirent_entry *found = nullptr;
	mutex_lock(&dir_f->sem);
	for (const jffs2_dirent_entry *fd = dir_f->dents; fd && fd->nhash <= hash; fd = fd->next)
		if (fd->nhash == hash && (!found || fd->version > found->version) &&
		    strlen(fd->name) == d->d_name.len &&
		    !memcmp(fd->name, d->d_name.name, d->d_name.len))
			found = fd;
	u32 ino = found ? found->ino : 0;
	mutex_unlock(&dir_f->sem);
	inode *node = nullptr;
	if (ino) {
		node = jffs2_iget(dir->sb, ino);
		if (IS_ERR(node)) {
			printk(KERN_WARNING "jffs2: iget() failed for ino #%u\n", ino);
			return ERR_PTR<dentry>(PTR_ERR(node));
		}
	}
	// A name deleted or never made: a negative entry. A directory found by handle before
	// (a disconnected alias) takes this entry's place.
	return d_splice_alias(node, d);
}

bool
emit(dir_context *ctx, const char *name, u32 ino, unsigned type)
{
	return !ctx->actor(ctx, name, int(strlen(name)), ctx->pos, ino, type);
}

// Positions: 0 ".", 1 "..", then k + 1 for the list's k-th entry, deletion entries
// included, so a listing resumed at a saved position continues after the same entry.
int
jffs2_dir_iterate(file *filp, dir_context *ctx)
{
	inode *dir = filp->inode;
	if (ctx->pos == 0) {
		if (!emit(ctx, ".", dir->ino, DT_DIR))
			return 0;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!emit(ctx, "..", filp->f_path.dentry->d_parent->inode->ino, DT_DIR))
			return 0;
		ctx->pos = 2;
	}
	jffs2_inode_state *f = jffs2_state_of(dir);
	mutex_lock(&f->sem);
	s64 curofs = 1;
	for (const jffs2_dirent_entry *fd = f->dents; fd; fd = fd->next) {
		if (++curofs < ctx->pos)
			continue;
		if (fd->ino && !emit(ctx, fd->name, fd->ino, fd->type))
			break;
		ctx->pos++;
	}
	mutex_unlock(&f->sem);
	return 0;
}

// A new inode that got no name: its nodes become obsolete as it is dropped.
void
new_inode_discard(inode *node)
{
	jffs2_inode_state *f = jffs2_state_of(node);
	if (f->inocache)
		f->inocache->pino_nlink = 0;
	iget_failed(node);
}

int
jffs2_dir_create(inode *dir, dentry *d, u16 mode, bool)
{
	jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;
	inode *node = jffs2_new_inode(dir, u16(S_IFREG | (mode & ~S_IFMT)), ri);
	if (IS_ERR(node)) {
		jffs2_free_raw_inode(ri);
		return int(PTR_ERR(node));
	}
	jffs2_inode_state *f = jffs2_state_of(node);
	lock_assert_held(&f->sem);
	node->iops = &jffs2_file_inode_operations;
	node->fops = &jffs2_file_operations;
	node->mapping->a_ops = &jffs2_file_address_operations;
	mutex_unlock(&f->sem);
	int err = jffs2_create_entry(jffs2_mount_of(dir->sb), jffs2_state_of(dir), f, ri,
				     name_bytes(d), d->d_name.len);
	if (err) {
		new_inode_discard(node);
		jffs2_free_raw_inode(ri);
		return err;
	}
	dir_times_set(dir, ri->ctime);
	jffs2_free_raw_inode(ri);
	unlock_new_inode(node);
	d_instantiate(d, node);
	return 0;
}

int
jffs2_dir_unlink(inode *dir, dentry *d)
{
	jffs2_inode_state *dead_f = jffs2_state_of(d->inode);
	u32 now = u32(get_seconds());
	int err = jffs2_unlink_entry(jffs2_mount_of(dir->sb), jffs2_state_of(dir), name_bytes(d),
				     d->d_name.len, dead_f, now);
	if (dead_f->inocache)
		set_nlink(d->inode, dead_f->inocache->pino_nlink);
	if (!err)
		dir_times_set(dir, now);
	return err;
}

int
jffs2_dir_link(dentry *old, inode *dir, dentry *d)
{
	inode *node = old->inode;
	jffs2_inode_state *f = jffs2_state_of(node);
	if (!f->inocache)
		return -EIO;
	if (S_ISDIR(node->i_mode))
		return -EPERM;
	u32 now = u32(get_seconds());
	int err = jffs2_link_entry(jffs2_mount_of(dir->sb), jffs2_state_of(dir), node->ino,
				   jffs2_dirent_type(node->i_mode), name_bytes(d), d->d_name.len,
				   now);
	if (err)
		return err;
	mutex_lock(&f->sem);
	set_nlink(node, ++f->inocache->pino_nlink);
	mutex_unlock(&f->sem);
	ihold(node);
	d_instantiate(d, node);
	dir_times_set(dir, now);
	return 0;
}

// What one kind of named inode with its own first node needs: symbolic links, directories
// and device, FIFO and socket nodes.
struct child_kind {
	u16 mode;
	const u8 *data;
	u32 datalen;
	u32 rdev;
};

void
child_operations_set(inode *dir, inode *node, jffs2_inode_state *f, const child_kind &kind)
{
	switch (node->i_mode & S_IFMT) {
	case S_IFLNK:
		node->iops = &jffs2_symlink_inode_operations;
		node->size = kind.datalen;
		break;
	case S_IFDIR:
		node->iops = &jffs2_dir_inode_operations;
		node->fops = &jffs2_dir_operations;
		set_nlink(node, 2);
		// A directory's cache holds its parent instead of a link count.
		f->inocache->pino_nlink = dir->ino;
		break;
	default:
		node->iops = &jffs2_file_inode_operations;
		init_special_inode(node, node->i_mode, kind.rdev);
		break;
	}
}

// The inode's only node, with the kind's data. f->sem held, the reservation made.
int
child_node_write(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_raw_inode *ri,
		 const child_kind &kind)
{
	if (S_ISLNK(kind.mode))
		ri->isize = kind.datalen;
	ri->csize = ri->dsize = kind.datalen;
	jffs2_header_fill(&ri->header, JFFS2_NODETYPE_INODE, sizeof *ri + kind.datalen);
	ri->compr = JFFS2_COMPR_NONE;
	ri->data_crc = kind.datalen ? crc32_le(0, kind.data, kind.datalen) : 0;
	ri->node_crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
	jffs2_full_dnode *fn = jffs2_write_dnode(c, f, ri, kind.data, kind.datalen, ALLOC_NORMAL);
	if (IS_ERR(fn))
		return int(PTR_ERR(fn));
	f->metadata = fn;
	if (!S_ISLNK(kind.mode))
		return 0;
	f->target = static_cast<char *>(kmalloc(kind.datalen + 1, GFP_KERNEL));
	if (!f->target) {
		printk(KERN_WARNING "jffs2: Can't allocate %d bytes of memory\n",
		       int(kind.datalen + 1));
		return -ENOMEM;
	}
	memcpy(f->target, kind.data, kind.datalen);
	f->target[kind.datalen] = '\0';
	return 0;
}

// The new inode's name in dir; the reservation is made here.
int
child_entry_write(jffs2_mount_state *c, inode *dir, dentry *d, inode *node)
{
	u32 namelen = d->d_name.len;
	u32 alloclen;
	int err = jffs2_reserve_space(c, sizeof(jffs2_raw_dirent) + namelen, &alloclen,
				      ALLOC_NORMAL, jffs2_summary_dirent_size(namelen));
	if (err)
		return err;
	jffs2_raw_dirent *rd = jffs2_alloc_raw_dirent();
	if (!rd) {
		jffs2_reservation_complete(c);
		return -ENOMEM;
	}
	jffs2_inode_state *dir_f = jffs2_state_of(dir);
	mutex_lock(&dir_f->sem);
	jffs2_dirent_record_fill(rd, dir_f, node->ino, u32(get_seconds()),
				 jffs2_dirent_type(node->i_mode), name_bytes(d), namelen);
	jffs2_dirent_entry *fd = jffs2_write_dirent(c, dir_f, rd, name_bytes(d), namelen,
						    ALLOC_NORMAL);
	u32 mctime = rd->mctime;
	jffs2_free_raw_dirent(rd);
	if (IS_ERR(fd)) {
		jffs2_reservation_complete(c);
		mutex_unlock(&dir_f->sem);
		return int(PTR_ERR(fd));
	}
	dir_times_set(dir, mctime);
	jffs2_dirent_list_add(c, fd, &dir_f->dents);
	mutex_unlock(&dir_f->sem);
	jffs2_reservation_complete(c);
	return 0;
}

int
child_make(inode *dir, dentry *d, const child_kind &kind)
{
	jffs2_mount_state *c = jffs2_mount_of(dir->sb);
	jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;
	u32 alloclen;
	int err = jffs2_reserve_space(c, sizeof *ri + kind.datalen, &alloclen, ALLOC_NORMAL,
				      JFFS2_SUMMARY_INODE_SIZE);
	if (err) {
		jffs2_free_raw_inode(ri);
		return err;
	}
	inode *node = jffs2_new_inode(dir, kind.mode, ri);
	if (IS_ERR(node)) {
		jffs2_free_raw_inode(ri);
		jffs2_reservation_complete(c);
		return int(PTR_ERR(node));
	}
	jffs2_inode_state *f = jffs2_state_of(node);
	lock_assert_held(&f->sem);
	child_operations_set(dir, node, f, kind);
	err = child_node_write(c, f, ri, kind);
	jffs2_free_raw_inode(ri);
	mutex_unlock(&f->sem);
	jffs2_reservation_complete(c);
	if (!err)
		err = child_entry_write(c, dir, d, node);
	if (err) {
		new_inode_discard(node);
		return err;
	}
	if (S_ISDIR(kind.mode))
		inc_nlink(dir);
	unlock_new_inode(node);
	d_instantiate(d, node);
	return 0;
}

int
jffs2_dir_symlink(inode *dir, dentry *d, const char *target)
{
	size_t len = strlen(target);
	if (len > JFFS2_MAX_NAME_LEN)
		return -ENAMETOOLONG;
	return child_make(dir, d, {S_IFLNK | 0777, reinterpret_cast<const u8 *>(target),
				   u32(len), 0});
}

int
jffs2_dir_mkdir(inode *dir, dentry *d, u16 mode)
{
	return child_make(dir, d, {u16(S_IFDIR | (mode & ~S_IFMT)), nullptr, 0, 0});
}

int
jffs2_dir_mknod(inode *dir, dentry *d, u16 mode, u32 rdev)
{
	u8 dev[4];
	u32 devlen = S_ISBLK(mode) || S_ISCHR(mode) ? jffs2_encode_dev(dev, rdev) : 0;
	return child_make(dir, d, {mode, dev, devlen, rdev});
}

int
jffs2_dir_rmdir(inode *dir, dentry *d)
{
	jffs2_inode_state *f = jffs2_state_of(d->inode);
	mutex_lock(&f->sem);
	bool busy = has_live_entry(f);
	mutex_unlock(&f->sem);
	if (busy)
		return -ENOTEMPTY;
	u32 now = u32(get_seconds());
	int err = jffs2_unlink_entry(jffs2_mount_of(dir->sb), jffs2_state_of(dir), name_bytes(d),
				     d->d_name.len, f, now);
	if (err)
		return err;
	dir_times_set(dir, now);
	clear_nlink(d->inode);
	drop_nlink(dir);
	return 0;
}

// The old name becomes a whiteout: a character device 0:0 whose entry supersedes it.
int
whiteout_leave(inode *old_dir, dentry *old)
{
	dentry *wh = d_alloc(old->d_parent, &old->d_name);
	if (!wh)
		return -ENOMEM;
	int err = jffs2_dir_mknod(old_dir, wh, S_IFCHR, 0);
	if (!err)
		d_rehash(wh);
	dput(wh);
	return err;
}

// The replaced inode loses the name the renamed one took.
void
victim_unlink(jffs2_inode_state *victim_f, inode *victim)
{
	bool dir = S_ISDIR(victim->i_mode);
	if (dir)
		clear_nlink(victim);
	else
		drop_nlink(victim);
	if (!victim_f->inocache)
		return;
	mutex_lock(&victim_f->sem);
	if (dir)
		victim_f->inocache->pino_nlink = 0;
	else
		victim_f->inocache->pino_nlink--;
	mutex_unlock(&victim_f->sem);
}

// A directory's cache names its parent; keep it right when the directory moves.
void
parent_record(inode *node, inode *parent)
{
	jffs2_inode_state *f = jffs2_state_of(node);
	if (!S_ISDIR(node->i_mode) || !f->inocache)
		return;
	mutex_lock(&f->sem);
	f->inocache->pino_nlink = parent->ino;
	mutex_unlock(&f->sem);
}

// Exchanged names: a directory that changes parent moves one ".." count with it.
void
exchange_dir_counts(inode *old_dir, inode *new_dir, inode *moved, inode *other)
{
	parent_record(moved, new_dir);
	parent_record(other, old_dir);
	if (old_dir == new_dir || S_ISDIR(moved->i_mode) == S_ISDIR(other->i_mode))
		return;
	if (S_ISDIR(moved->i_mode)) {
		inc_nlink(new_dir);
		drop_nlink(old_dir);
	} else {
		inc_nlink(old_dir);
		drop_nlink(new_dir);
	}
}

int
jffs2_rename(inode *old_dir, dentry *old, inode *new_dir, dentry *d, unsigned flags)
{
	if (flags & ~(RENAME_EXCHANGE | RENAME_WHITEOUT))
		return -EINVAL;
	jffs2_mount_state *c = jffs2_mount_of(old_dir->sb);
	inode *moved = old->inode;
	bool exchange = flags & RENAME_EXCHANGE;
	bool moved_dir = S_ISDIR(moved->i_mode);
	jffs2_inode_state *victim_f = nullptr;
	if (d->inode && !exchange) {
		victim_f = jffs2_state_of(d->inode);
		if (S_ISDIR(d->inode->i_mode)) {
			mutex_lock(&victim_f->sem);
			bool busy = has_live_entry(victim_f);
			mutex_unlock(&victim_f->sem);
			if (busy)
				return -ENOTEMPTY;
		}
	}
	u32 now = u32(get_seconds());
	int err = jffs2_link_entry(c, jffs2_state_of(new_dir), moved->ino,
				   jffs2_dirent_type(moved->i_mode), name_bytes(d), d->d_name.len,
				   now);
	if (err)
		return err;
	if (victim_f)
		victim_unlink(victim_f, d->inode);
	else if (moved_dir && !exchange)
		inc_nlink(new_dir);

	if (flags & RENAME_WHITEOUT)
		err = whiteout_leave(old_dir, old);
	else if (exchange)
		err = jffs2_link_entry(c, jffs2_state_of(old_dir), d->inode->ino,
				       jffs2_dirent_type(d->inode->i_mode), name_bytes(old),
				       old->d_name.len, now);
	else
		err = jffs2_unlink_entry(c, jffs2_state_of(old_dir), name_bytes(old),
					 old->d_name.len, nullptr, now);
	if (err) {
		jffs2_inode_state *f = jffs2_state_of(moved);
		mutex_lock(&f->sem);
		inc_nlink(moved);
		if (f->inocache && !moved_dir)
			f->inocache->pino_nlink++;
		mutex_unlock(&f->sem);
		printk(KERN_NOTICE "jffs2: %s(): Link succeeded, unlink failed (err %d). You now "
				   "have a hard link\n",
		       "jffs2_rename", err);
		// The new name's dentry may still show the replaced inode: drop it, the next
		// lookup reads the entry list.
		d_drop(d);
		dir_times_set(new_dir, now);
		return err;
	}
	if (exchange)
		exchange_dir_counts(old_dir, new_dir, moved, d->inode);
	else if (moved_dir) {
		drop_nlink(old_dir);
		parent_record(moved, new_dir);
	}
	dir_times_set(old_dir, now);
	dir_times_set(new_dir, now);
	return 0;
}

} // namespace

const inode_operations jffs2_dir_inode_operations = {
	.lookup = jffs2_dir_lookup,
	.create = jffs2_dir_create,
	.link = jffs2_dir_link,
	.unlink = jffs2_dir_unlink,
	.symlink = jffs2_dir_symlink,
	.mkdir = jffs2_dir_mkdir,
	.rmdir = jffs2_dir_rmdir,
	.mknod = jffs2_dir_mknod,
	.rename2 = jffs2_rename,
	.setattr = jffs2_setattr,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = jffs2_xattr_list,
	.removexattr = generic_removexattr,
};

const file_operations jffs2_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate = jffs2_dir_iterate,
	.unlocked_ioctl = jffs2_file_ioctl,
	.fsync = jffs2_file_fsync,
};

} // namespace kernel
