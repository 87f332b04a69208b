// Reading overlay directories. A merged directory is listed as the union of its upper and
// lower directories, without the names whiteouts hide and with each name once; the listing
// is cached on the directory until its version changes. Other directories are read straight
// from their real directory.
#include <kernel/printk/bug.h>
#include <kernel/cred/cred.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/mm/gfp.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/locking/mutex.h>
#include <kernel/fs/namei.h>
#include <kernel/file/read_write.h>
#include <kernel/file/readdir.h>
#include <kernel/printk/printk.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sync.h>
#include <lib/tree/rbtree.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "overlayfs.h"

namespace kernel {

// Builds a directory listing by running iterate_dir over the upper and then the lower real
// directory, with a callback that collects names in a list and finds repeats through a tree of the
// upper names. The finished listing is counted and hangs on the dentry, so that several open
// handles can share it; a handle keeps its place with a marker entry linked into that shared list.
// Seek and release therefore hold the directory's i_mutex while they touch the list. The emptiness
// check runs the same builder on a list its caller owns, and the whiteout removal then works from
// such a list.
struct overlay_listing_entry {
	u32 name_len;
	u32 entry_type;
	u64 inode_no;
	list_link link;
	rbtree_node tree_node;
	// Set for a whiteout. The entry stays in the list, so the lower pass still finds its name, and
	// it still takes up a position.
	bool hidden;
	// True for the entry embedded in a handle: it has no name, takes no position and must not be
	// freed by itself.
	bool is_marker;
	char name[1];			// name_len bytes and a NUL, allocated with the entry
};

struct overlay_merged_listing {
	// Handles holding the listing. The dentry's pointer is not counted, so the last put has to
	// clear it.
	long users;
	// Compared with the directory's current version; a difference makes the listing stale.
	u64 dir_version;
	list_link entries;
};

struct overlay_dir_handle {
	bool direct;
	// Fixed at open. A later copy-up leaves it false, which is how fsync learns that layer_file is
	// not the upper directory.
	bool opened_upper;
	overlay_merged_listing *listing;
	// Linked just before the next entry to hand out, so a reader resumes without counting from the
	// start.
	overlay_listing_entry marker;
	file *layer_file;
	file *upper_sync_file;
};

struct overlay_read_context {
	dir_context ctx;
	bool lower_pass;
	rb_root root;
	list_link *list;
	// Anchor that separates the names of the lower pass from those found in the upper directory
	// alone.
	list_link middle;
	// Callbacks in one iterate_dir round; a round without any means the end of the directory.
	int calls;
	int read_error;
};

static overlay_listing_entry *
entry_of(list_link *l)
{
	return list_entry(l, overlay_listing_entry, link);
}

// Byte order over the new name's length, the entry's terminating NUL included; a new name
// that is a shorter prefix sorts first.
static int
compare_names(const char *name, u32 len, const overlay_listing_entry *e)
{
	for (u32 i = 0; i < len; i++) {
		// "abc" against the entry "ab" returns 1 here at i = 2, while "ab" against "abc" leaves
		// the loop and returns -1.
		if (i == e->name_len)
			return 1;
		// The casts make bytes from 0x80 up sort the same whether char is signed or not.
		if (name[i] != e->name[i])
			return u8(name[i]) < u8(e->name[i]) ? -1 : 1;
	}
	return len < e->name_len ? -1 : 0;
}

static overlay_listing_entry *
tree_find(rb_root *root, const char *name, u32 len)
{
	rbtree_node *n = root->node;
	while (n) {
		auto *e = container_of(n, overlay_listing_entry, tree_node);
		int c = compare_names(name, len, e);
		if (!c)
			return e;
		n = c > 0 ? n->right : n->left;
	}
	return nullptr;
}

// Does not look for an equal name; the fill callback calls tree_find first, which keeps the names
// unique.
static void
tree_insert(rb_root *root, overlay_listing_entry *e)
{
	rbtree_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		auto *other = container_of(parent, overlay_listing_entry, tree_node);
		link = compare_names(e->name, e->name_len, other) > 0 ? &parent->right
								       : &parent->left;
	}
	rb_link_node(&e->tree_node, parent, link);
	rb_insert_color(&e->tree_node, root);
}

static overlay_listing_entry *
entry_new(const char *name, int len, u64 ino, unsigned type)
{
	// The struct already holds one byte of the name, so len more leave room for the NUL, which the
	// zeroed memory supplies together with false flags.
	auto *e = static_cast<overlay_listing_entry *>(
		kzalloc(sizeof(overlay_listing_entry) + size_t(len), GFP_KERNEL));
	if (!e)
		return nullptr;
	e->name_len = u32(len);
	e->entry_type = type;
	e->inode_no = ino;
	memcpy(e->name, name, size_t(len));
	return e;
}

// In the upper pass a new name goes to the end of the list and into the tree. In the lower pass a
// name found in the tree is not added again, which also keeps a lower object behind a whiteout out
// of the listing.
static int
overlay_listing_fill(dir_context *ctx, const char *name, int len, s64, u64 ino, unsigned type)
{
	auto *rd = container_of(ctx, overlay_read_context, ctx);
	rd->calls++;
	overlay_listing_entry *e = tree_find(&rd->root, name, u32(len));
	if (e) {
		// Also in the upper directory: it stands at its lower place.
		if (rd->lower_pass)
			list_move_tail(&e->link, &rd->middle);
		return 0;
	}
	e = entry_new(name, len, ino, type);
	if (!e) {
		// Kept in the context as well, because the result of iterate_dir need not carry the
		// callback's error.
		rd->read_error = -ENOMEM;
		return -ENOMEM;
	}
	// Lower names stay out of the tree, so it holds upper names alone.
	if (rd->lower_pass) {
		list_add_tail(&e->link, &rd->middle);
	} else {
		list_add_tail(&e->link, rd->list);
		tree_insert(&rd->root, e);
	}
	return 0;
}

static int
read_layer_dir(const path *p, overlay_read_context *rd)
{
	file *f = overlay_open_real(p, O_RDONLY | O_DIRECTORY);
	if (IS_ERR(f))
		return int(PTR_ERR(f));
	// Both passes share the context, so the second must not start at the position where the first
	// ended.
	rd->ctx.pos = 0;
	int err;
	do {
		rd->calls = 0;
		rd->read_error = 0;
		// One call may stop before the end of the directory, hence the repeats until a round
		// brings no name.
		err = iterate_dir(f, &rd->ctx);
	} while (err >= 0 && !rd->read_error && rd->calls);
	fput(f);
	return err < 0 ? err : rd->read_error;
}

// The whiteout test needs lookups in the upper directory that the reader may not be allowed.
static int
mark_whiteouts(dentry *upper_dir, list_link *list)
{
	cred *raised;
	const cred *old = overlay_raise_creds(1u << 1, &raised);
	if (!raised)
		return -ENOMEM;
	// lookup_one_len needs the parent's i_mutex held.
	mutex_lock(&upper_dir->inode->i_mutex);
	list_link *pos;
	list_for_each(pos, list) {
		overlay_listing_entry *e = entry_of(pos);
		// A whiteout is a character device, so other types are spared the lookup.
		if (e->is_marker || e->entry_type != DT_CHR)
			continue;
		dentry *d = lookup_one_len(e->name, int(e->name_len), upper_dir);
		if (IS_ERR(d))
			continue;
		e->hidden = overlay_is_whiteout(d);
		dput(d);
	}
	mutex_unlock(&upper_dir->inode->i_mutex);
	overlay_restore_creds(old, raised);
	return 0;
}

// On failure the entries read so far stay on the list, and the caller has to free them.
static int
overlay_read_merged(dentry *d, list_link *list)
{
	overlay_read_context rd = {};
	rd.ctx.actor = overlay_listing_fill;
	rd.list = list;
	path upper, lower;
	overlay_upper_path(d, &upper);
	overlay_lower_path(d, &lower);
	int err = 0;
	if (upper.dentry)
		err = read_layer_dir(&upper, &rd);
	if (err || !lower.dentry)
		return err;
	if (upper.dentry) {
		// Done before the lower pass, while the list holds upper names alone.
		err = mark_whiteouts(upper.dentry, list);
		if (err)
			return err;
	}
	// Lower names are added before the anchor, which starts at the head. With a, b above and b, c
	// below the list goes from M a b to b M a, then b c M a, and ends as b c a. A lower name thus
	// keeps its position when its object is copied up or hidden.
	list_add(&rd.middle, list);
	rd.lower_pass = true;
	err = read_layer_dir(&lower, &rd);
	// The anchor lives on this stack frame, so it must leave the list on failure too.
	list_del(&rd.middle);
	return err;
}

void
overlay_listing_free(list_link *list)
{
	list_link *pos, *tmp;
	list_for_each_safe(pos, tmp, list) {
		overlay_listing_entry *e = entry_of(pos);
		list_del(&e->link);
		if (!e->is_marker)
			kfree(e);
	}
}

// Takes a use of the cached listing if its version still matches, otherwise reads a new one. An
// outdated listing is merely detached from the dentry: handles still reading it keep it alive
// until their last put. A failed read leaves nothing cached.
static overlay_merged_listing *
overlay_listing_get(dentry *d)
{
	overlay_merged_listing *l = overlay_get_listing(d);
	if (l && l->dir_version == overlay_version(d)) {
		l->users++;
		return l;
	}
	overlay_set_listing(d, nullptr);
	l = static_cast<overlay_merged_listing *>(kzalloc(sizeof(*l), GFP_KERNEL));
	if (!l)
		return static_cast<overlay_merged_listing *>(ERR_PTR(-ENOMEM));
	l->users = 1;
	list_init(&l->entries);
	int err = overlay_read_merged(d, &l->entries);
	if (err) {
		overlay_listing_free(&l->entries);
		kfree(l);
		return static_cast<overlay_merged_listing *>(ERR_PTR(err));
	}
	l->dir_version = overlay_version(d);
	overlay_set_listing(d, l);
	return l;
}

static void
overlay_listing_put(overlay_dir_handle *h, dentry *d)
{
	overlay_merged_listing *l = h->listing;
	// The marker is part of the handle and must be gone before the handle is freed or the list is
	// shared further.
	list_del_init(&h->marker.link);
	if (l->users <= 0)
		warn_slowpath_null("fs/overlayfs/readdir", __LINE__);
	if (--l->users > 0)
		return;
	// A newer listing may have taken the place of this one, and that must stay cached.
	if (overlay_get_listing(d) == l)
		overlay_set_listing(d, nullptr);
	overlay_listing_free(&l->entries);
	kfree(l);
}

// Positions count hidden entries but not markers. For position 2 in a, b, c the walk stops at c
// and the marker goes before it; beyond the end the walk stops at the list head, so the marker
// goes last.
static void
overlay_listing_seek(overlay_dir_handle *h, s64 pos)
{
	list_del_init(&h->marker.link);
	list_link *p;
	s64 index = 0;
	list_for_each(p, &h->listing->entries) {
		if (entry_of(p)->is_marker)
			continue;
		if (index++ == pos)
			break;
	}
	list_add_tail(&h->marker.link, p);
}

// Called at position 0, so a reader in the middle of a directory goes on with its old listing and
// sees changes after a rewind.
static void
overlay_dir_reset(file *f)
{
	auto *h = static_cast<overlay_dir_handle *>(f->private_data);
	dentry *d = f->f_path.dentry;
	if (h->listing && h->listing->dir_version != overlay_version(d)) {
		overlay_listing_put(h, d);
		h->listing = nullptr;
	}
	bool merged = overlay_layer_kind_of(d) == layer_merged;
	if (!h->direct && !merged)
		warn_slowpath_null("fs/overlayfs/readdir", __LINE__);
	// A lower directory copied up since the open now has two layers to merge.
	if (h->direct && merged)
		h->direct = false;
}

static int
overlay_iterate(file *f, dir_context *ctx)
{
	auto *h = static_cast<overlay_dir_handle *>(f->private_data);
	if (!ctx->pos)
		overlay_dir_reset(f);
	if (h->direct)
		return iterate_dir(h->layer_file, ctx);
	if (!h->listing) {
		overlay_merged_listing *l = overlay_listing_get(f->f_path.dentry);
		if (IS_ERR(l))
			return int(PTR_ERR(l));
		h->listing = l;
		// An earlier seek without a listing has changed just the file position; it takes effect
		// here.
		overlay_listing_seek(h, ctx->pos);
	}
	list_link *head = &h->listing->entries;
	while (h->marker.link.next != head) {
		overlay_listing_entry *e = entry_of(h->marker.link.next);
		if (!e->is_marker) {
			// A nonzero result means the caller's buffer took nothing. Position and marker have
			// not moved yet, so the next call offers the same entry again.
			if (!e->hidden && ctx->actor(ctx, e->name, int(e->name_len), ctx->pos,
						     e->inode_no, e->entry_type))
				break;
			ctx->pos++;
		}
		// Steps over the entry, or over another handle's marker, which does not advance the
		// position.
		list_move(&h->marker.link, &e->link);
	}
	return 0;
}

static s64
overlay_dir_llseek(file *f, s64 offset, int origin)
{
	auto *h = static_cast<overlay_dir_handle *>(f->private_data);
	inode *dir = f->f_path.dentry->inode;
	mutex_lock(&dir->i_mutex);
	// Comes before the test of direct, which the reset may change.
	if (!f->pos)
		overlay_dir_reset(f);
	s64 res;
	if (h->direct) {
		res = vfs_llseek(h->layer_file, offset, origin);
		if (res >= 0)
			f->pos = h->layer_file->pos;
	} else {
		// At position 5 an offset of -2 becomes 3, while -7 becomes -2 and gives -EINVAL with the
		// position unchanged.
		if (origin == 1)
			offset += f->pos;
		res = (origin == 0 || origin == 1) && offset >= 0 ? offset : -EINVAL;
		if (res >= 0 && offset != f->pos) {
			f->pos = offset;
			if (h->listing)
				overlay_listing_seek(h, offset);
		}
	}
	mutex_unlock(&dir->i_mutex);
	return res;
}

// Opens the file without the mutex, then checks again under it: of two callers racing here the
// later one drops its own file and uses the first. The handle owns the result, so callers must not
// put it.
static file *
upper_file_for_sync(file *f, overlay_dir_handle *h)
{
	if (h->upper_sync_file)
		return h->upper_sync_file;
	path upper;
	overlay_upper_path(f->f_path.dentry, &upper);
	file *uf = overlay_open_real(&upper, O_RDONLY);
	if (IS_ERR(uf))
		return uf;
	inode *dir = f->f_path.dentry->inode;
	mutex_lock(&dir->i_mutex);
	if (h->upper_sync_file) {
		fput(uf);
		uf = h->upper_sync_file;
	} else {
		h->upper_sync_file = uf;
	}
	mutex_unlock(&dir->i_mutex);
	return uf;
}

static int
overlay_dir_fsync(file *f, s64 start, s64 end, int datasync)
{
	auto *h = static_cast<overlay_dir_handle *>(f->private_data);
	file *real = h->layer_file;
	// Opened while lower-only and copied up since: the upper directory holds the changes.
	if (!h->opened_upper && overlay_layer_kind_of(f->f_path.dentry) != layer_lower_only) {
		real = upper_file_for_sync(f, h);
		if (IS_ERR(real))
			return int(PTR_ERR(real));
	}
	return vfs_fsync_range(real, start, end, datasync);
}

static int
overlay_dir_open(inode *, file *f)
{
	auto *h = static_cast<overlay_dir_handle *>(kzalloc(sizeof(overlay_dir_handle),
							     GFP_KERNEL));
	if (!h)
		return -ENOMEM;
	path real;
	overlay_layer_kind kind = overlay_real_path(f->f_path.dentry, &real);
	file *rf = overlay_open_real(&real, f->flags);
	if (IS_ERR(rf)) {
		kfree(h);
		return int(PTR_ERR(rf));
	}
	h->direct = kind != layer_merged;
	h->opened_upper = kind != layer_lower_only;
	h->marker.is_marker = true;
	// Linked to itself, so that the first seek can unlink it like any other.
	list_init(&h->marker.link);
	h->layer_file = rf;
	f->private_data = h;
	return 0;
}

static int
overlay_dir_release(inode *dir, file *f)
{
	auto *h = static_cast<overlay_dir_handle *>(f->private_data);
	if (h->listing) {
		mutex_lock(&dir->i_mutex);
		overlay_listing_put(h, f->f_path.dentry);
		mutex_unlock(&dir->i_mutex);
	}
	fput(h->layer_file);
	if (h->upper_sync_file)
		fput(h->upper_sync_file);
	kfree(h);
	return 0;
}

const file_operations overlay_dir_file_ops = {
	.llseek = overlay_dir_llseek,
	.read = generic_read_dir,
	.iterate = overlay_iterate,
	.open = overlay_dir_open,
	.release = overlay_dir_release,
	.fsync = overlay_dir_fsync,
};

// The list stays filled whatever the result, so that a caller can pass it to
// overlay_clean_whiteouts and must release it with overlay_listing_free.
int
overlay_check_empty(dentry *d, list_link *list)
{
	int err = overlay_read_merged(d, list);
	if (err)
		return err;
	list_link *pos;
	list_for_each(pos, list) {
		overlay_listing_entry *e = entry_of(pos);
		if (e->hidden)
			continue;
		bool dot = e->name_len == 1 && e->name[0] == '.';
		bool dotdot = e->name_len == 2 && e->name[0] == '.' && e->name[1] == '.';
		if (!dot && !dotdot)
			return -ENOTEMPTY;
	}
	return 0;
}

// Takes the upper directory's i_mutex itself, so the caller must not hold it. A failed lookup is
// logged and the rest still go.
void
overlay_clean_whiteouts(dentry *upper_dir, list_link *list)
{
	mutex_lock(&upper_dir->inode->i_mutex);
	list_link *pos;
	list_for_each(pos, list) {
		overlay_listing_entry *e = entry_of(pos);
		if (!e->hidden)
			continue;
		dentry *d = lookup_one_len(e->name, int(e->name_len), upper_dir);
		if (IS_ERR(d)) {
			printk(KERN_ERR "overlayfs: lookup '%s/%.*s' failed (%i)\n",
			       upper_dir->d_name.name, int(e->name_len), e->name, int(PTR_ERR(d)));
			continue;
		}
		// The name may have vanished since the listing was read.
		if (d->inode)
			overlay_remove_real(upper_dir->inode, d);
		dput(d);
	}
	mutex_unlock(&upper_dir->inode->i_mutex);
}

} // namespace kernel
