// The simple library's directory, name and superblock pieces. A directory is its dentry's
// children list; an open directory keeps a cursor entry named "." in that list to mark
// where the listing goes on, so a listing split over several calls continues after the
// last entry returned even when earlier entries went away.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs_stats.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/super.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>

namespace kernel {

namespace {

constexpr u32 NAME_MAX = 255;

// The actor returns 0 when it took the entry and nonzero to stop, so true here means the listing
// may go on.
bool
dir_emit(dir_context *ctx, const char *name, int len, u64 ino, unsigned type)
{
	return ctx->actor(ctx, name, len, ctx->pos, ino, type) == 0;
}

// The file-type bits of the mode, shifted down, are the directory-entry types: 0040000 for a
// directory gives 4 (DT_DIR), 0100000 for a regular file gives 8 (DT_REG).
unsigned
dentry_dirent_type(const dentry *d)
{
	return (d->inode->i_mode >> 12) & 15;
}

void
times_now(inode *node, bool modify)
{
	timespec now = current_fs_time(node->sb);
	node->ctime = now;
	if (modify)
		node->mtime = now;
}

} // namespace

// ---- Directories ----

int
dcache_dir_open(inode *, file *f)
{
	static const hashed_name cursor_name = {0, 1, "."};
	// The cursor gets no inode, so simple_positive skips it in this listing and in that of another
	// open of the same directory.
	f->private_data = d_alloc(f->f_path.dentry, &cursor_name);
	return f->private_data ? 0 : -ENOMEM;
}

int
dcache_dir_close(inode *, file *f)
{
	dput(static_cast<dentry *>(f->private_data));
	return 0;
}

s64
dcache_dir_lseek(file *f, s64 offset, int whence)
{
	dentry *dir = f->f_path.dentry;
	mutex_guard guard(&dir->inode->i_mutex);
	switch (whence) {
	case 1:
		offset += f->pos;
		[[fallthrough]];
	case 0:
		if (offset >= 0)
			break;
		[[fallthrough]];
	default:
		return -EINVAL;
	}
	if (offset != f->pos) {
		f->pos = offset;
		if (f->pos >= 2) {
			dentry *cursor = static_cast<dentry *>(f->private_data);
			// Taken out before the walk, so that p cannot stop on the cursor itself and
			// list_add_tail gets a neighbour that is still linked.
			list_del(&cursor->child);
			list_link *p = dir->children.next;
			// Positions 0 and 1 are "." and "..", so 2 + n stands after n positive children. With
			// children b, a, empty and position 4, n starts at 2, b and a use it up, and the
			// cursor goes in before empty. A position past the end leaves p at the list head and
			// the cursor last.
			for (s64 n = f->pos - 2; n && p != &dir->children; p = p->next) {
				if (simple_positive(list_entry(p, dentry, child)))
					n--;
			}
			list_add_tail(&cursor->child, p);
		}
	}
	return offset;
}

// A refused entry also gives 0; position and cursor then still stand before that entry, so the
// next call offers it again.
int
dcache_readdir(file *f, dir_context *ctx)
{
	dentry *dir = f->f_path.dentry;
	dentry *cursor = static_cast<dentry *>(f->private_data);
	list_link *q = &cursor->child;

	if (ctx->pos == 0) {
		if (!dir_emit(ctx, ".", 1, dir->inode->ino, DT_DIR))
			return 0;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!dir_emit(ctx, "..", 2, dir->d_parent->inode->ino, DT_DIR))
			return 0;
		ctx->pos = 2;
	}
	// A seek to below 2 leaves the cursor where the last listing ended, so it has to be put first
	// before the children are walked again.
	if (ctx->pos == 2)
		list_move(q, &dir->children);
	for (list_link *p = q->next; p != &dir->children; p = p->next) {
		dentry *next = list_entry(p, dentry, child);
		if (!simple_positive(next))
			continue;
		if (!dir_emit(ctx, next->d_name.name, int(next->d_name.len), next->inode->ino,
			      dentry_dirent_type(next)))
			return 0;
		list_move(q, p);
		p = q;
		ctx->pos++;
	}
	return 0;
}

ssize_t
generic_read_dir(file *, user_ptr<char>, size_t, s64 *)
{
	return -EISDIR;
}

// ---- Names ----

int
always_delete_dentry(const dentry *)
{
	return 1;
}

// Names that exist hold an extra reference, so the last dput reaches only entries nobody pinned,
// such as failed lookups, and these are dropped instead of cached.
const dentry_operations simple_dentry_operations = {
	.delete_ = always_delete_dentry,
};

dentry *
simple_lookup(inode *, dentry *d, unsigned)
{
	if (d->d_name.len > NAME_MAX)
		return ERR_PTR<dentry>(-ENAMETOOLONG);
	if (!d->sb->default_dentry_ops)
		d_set_d_op(d, &simple_dentry_operations);
	// Nothing is stored behind the cache, so a name that was not found there does not exist: d
	// becomes a negative entry, and nullptr tells the caller that d itself is the answer.
	d_add(d, nullptr);
	return nullptr;
}

int
simple_empty(dentry *d)
{
	dentry *child;
	list_for_each_entry(child, &d->children, child) {
		if (simple_positive(child))
			return 0;
	}
	return 1;
}

int
simple_link(dentry *old, inode *dir, dentry *d)
{
	inode *node = old->inode;
	times_now(node, false);
	times_now(dir, true);
	inc_nlink(node);
	ihold(node);
	dget(d);	// the pin that keeps the name cached until unlink
	d_instantiate(d, node);
	return 0;
}

int
simple_unlink(inode *dir, dentry *d)
{
	inode *node = d->inode;
	times_now(node, false);
	times_now(dir, true);
	drop_nlink(node);
	// Drops the pin taken when the name was made. The caller needs its own reference on d if it
	// goes on using d or its inode, as simple_rename does.
	dput(d);
	return 0;
}

int
simple_rmdir(inode *dir, dentry *d)
{
	if (!simple_empty(d))
		return -ENOTEMPTY;
	// An empty directory has two links, its name and its own "."; this drops one and simple_unlink
	// the other. The parent then loses the link that ".." held.
	drop_nlink(d->inode);
	simple_unlink(dir, d);
	drop_nlink(dir);
	return 0;
}

int
simple_rename(inode *old_dir, dentry *old, inode *new_dir, dentry *d)
{
	inode *node = old->inode;
	bool they_are_dirs = d_is_dir(old);
	if (!simple_empty(d))
		return -ENOTEMPTY;
	if (d->inode) {
		simple_unlink(new_dir, d);
		if (they_are_dirs) {
			// The replaced directory is empty and falls from two links to none, one in
			// simple_unlink and one here. new_dir keeps its count, since it loses one ".." link
			// and gains another.
			drop_nlink(d->inode);
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	times_now(old_dir, true);
	times_now(new_dir, true);
	times_now(node, false);
	return 0;
}

int
simple_open(inode *node, file *f)
{
	if (node->private_data)
		f->private_data = node->private_data;
	return 0;
}

int
noop_fsync(file *, s64, s64, int)
{
	return 0;
}

int
simple_nosetlease(file *, long, void **, void **)
{
	return -EINVAL;
}

int
simple_statfs(dentry *d, fs_stats *stats)
{
	stats->type = d->sb->magic;
	stats->bsize = 4096;
	stats->namelen = NAME_MAX;
	return 0;
}

const file_operations simple_dir_operations = {
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.iterate = dcache_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = noop_fsync,
};

const inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

const superblock_operations simple_super_ops = {
	.statfs = simple_statfs,
};

// ---- Superblocks ----

namespace {

inode *
simple_root_inode(superblock *sb, u16 mode)
{
	inode *root = new_inode(sb);
	if (!root)
		return nullptr;
	root->ino = 1;
	root->i_mode = mode;
	timespec now = current_fs_time(sb);
	root->atime = root->mtime = root->ctime = now;
	return root;
}

} // namespace

int
simple_fill_super(superblock *sb, u32 magic, const simple_file_entry *files)
{
	sb->blocksize = 4096;
	sb->blocksize_bits = 12;
	sb->magic = magic;
	sb->sops = &simple_super_ops;
	sb->time_gran = 1;

	inode *node = simple_root_inode(sb, S_IFDIR | 0755);
	if (!node)
		return -ENOMEM;
	node->iops = &simple_dir_inode_operations;
	node->fops = &simple_dir_operations;
	set_nlink(node, 2);
	dentry *root = d_make_root(node);
	if (!root)
		return -ENOMEM;

	// The index becomes the inode number, so an entry with a null name makes no file but still
	// uses up its number. The table must end with a non-null name of no characters.
	for (u32 i = 0; !files->name || files->name[0]; i++, files++) {
		if (!files->name)
			continue;
		// Number 1 is already the root's, from simple_root_inode. The file is made all the same.
		if (i == 1)
			printk(KERN_WARNING "%s: %s passed in a files arraywith an index of 1!\n",
			       "simple_fill_super", sb->type->name);
		dentry *d = d_alloc_name(root, files->name);
		if (!d)
			goto out;
		node = new_inode(sb);
		if (!node) {
			dput(d);
			goto out;
		}
		node->i_mode = S_IFREG | files->mode;
		timespec now = current_fs_time(sb);
		node->atime = node->mtime = node->ctime = now;
		node->fops = files->ops;
		node->ino = i;
		d_add(d, node);	// its reference is the pin kill_litter_super drops
	}
	sb->root = root;
	return 0;
out:
	// Drops the pins of the files made so far, then frees their entries, and lets the root go last
	// because they hang below it.
	d_genocide(root);
	shrink_dcache_parent(root);
	dput(root);
	return -ENOMEM;
}

dentry *
mount_pseudo(fs_type *type, const char *name, const superblock_operations *sops,
	     const dentry_operations *dops, u32 magic)
{
	superblock *sb = sget(type, nullptr, set_anon_super, int(SB_NOUSER), nullptr);
	if (IS_ERR(sb))
		return reinterpret_cast<dentry *>(sb);
	sb->s_maxbytes = 0x7ffffffffffll;
	sb->blocksize = 4096;
	sb->blocksize_bits = 12;
	sb->magic = magic;
	sb->sops = sops ? sops : &simple_super_ops;
	sb->time_gran = 1;

	inode *root = simple_root_inode(sb, S_IFDIR | 0600);
	if (!root) {
		deactivate_locked_super(sb);
		return ERR_PTR<dentry>(-ENOMEM);
	}
	hashed_name root_name = {0, 0, name};
	while (name[root_name.len])
		root_name.len++;
	dentry *d = d_alloc_pseudo(sb, &root_name);
	if (!d) {
		// d_instantiate has not run yet, so no entry owns the inode and it must be put by hand.
		iput(root);
		deactivate_locked_super(sb);
		return ERR_PTR<dentry>(-ENOMEM);
	}
	d_instantiate(d, root);
	sb->root = d;
	sb->default_dentry_ops = dops;
	sb->flags |= SB_ACTIVE;
	// One reference stays with sb->root, the other goes to the caller.
	return dget(sb->root);
}

} // namespace kernel
