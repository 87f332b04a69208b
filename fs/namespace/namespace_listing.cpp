// The mount listings: the sequential-file iterator over a namespace's mount list (with a
// cache of the last position while the namespace is unchanged), the poll that reports a
// change once, and the three line printers. Names are escaped with the set space, tab,
// newline and backslash, each as a backslash and three octal digits.
#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/file/poll.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/mount_listing.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <lib/string.h>

#include "mount_internal.h"

namespace kernel {

namespace {

constexpr const char *ESCAPED = " \t\n\\";
constexpr size_t PATH_TEXT_SIZE = 4096;

mounts_reader *
reader_of(seq_file *m)
{
	return container_of(m, mounts_reader, m);
}

// ---- Path texts ----

// Puts "/name" in front of *p (which moves down), unless it would pass buf.
bool
prepend_name(char **p, char *buf, const dentry *d)
{
	size_t len = d->d_name.len;
	if (size_t(*p - buf) < len + 1)
		return false;
	*p -= len;
	memcpy(*p, d->d_name.name, len);
	*--*p = '/';
	return true;
}

// The text of (mnt, d) as seen from root, built backwards from the end of buf; null when it
// does not fit. *reached tells whether the walk met root (else it ended at the tree's top).
char *
path_text(vfsmount *mnt, dentry *d, const path *root, char *buf, size_t size, bool *reached)
{
	char *p = buf + size;
	*--p = '\0';
	char *const end = p;
	mount *m = real_mount(mnt);
	*reached = false;
	for (;;) {
		if (root && d == root->dentry && &m->mnt == root->mnt) {
			*reached = true;
			break;
		}
		if (d == m->mnt.root || IS_ROOT(d)) {
			if (m->parent == m)
				break;
			d = m->mountpoint;
			m = m->parent;
			continue;
		}
		if (!prepend_name(&p, buf, d))
			return nullptr;
		d = d->d_parent;
	}
	if (p == end) {
		if (p == buf)
			return nullptr;
		*--p = '/';
	}
	return p;
}

// The path of d from the root of its file system.
char *
dentry_text(dentry *d, char *buf, size_t size)
{
	char *p = buf + size;
	*--p = '\0';
	char *const end = p;
	for (; !IS_ROOT(d); d = d->d_parent) {
		if (!prepend_name(&p, buf, d))
			return nullptr;
	}
	if (p == end)
		*--p = '/';
	return p;
}

// Prints the path of mnt's root relative to root; -ENAMETOOLONG, or SEQ_SKIP when the
// mount lies outside root and only reachable ones count.
int
seq_path_of(seq_file *s, vfsmount *mnt, const path *root, bool only_reachable)
{
	char *buf = static_cast<char *>(kmalloc(PATH_TEXT_SIZE, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	bool reached;
	char *text = path_text(mnt, mnt->root, root, buf, PATH_TEXT_SIZE, &reached);
	int err = 0;
	if (!text)
		err = -ENAMETOOLONG;
	else if (only_reachable && !reached)
		err = SEQ_SKIP;
	else
		seq_escape(s, text, ESCAPED);
	kfree(buf);
	return err;
}

int
seq_print_dentry(seq_file *s, dentry *d)
{
	char *buf = static_cast<char *>(kmalloc(PATH_TEXT_SIZE, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	char *text = dentry_text(d, buf, PATH_TEXT_SIZE);
	if (text)
		seq_escape(s, text, ESCAPED);
	kfree(buf);
	return text ? 0 : -ENAMETOOLONG;
}

// ---- Line parts ----

struct flag_text {
	u32 flag;
	const char *text;
};

constexpr flag_text SUPER_OPTIONS[] = {
	{SB_SYNCHRONOUS, ",sync"},
	{SB_DIRSYNC, ",dirsync"},
	{SB_MANDLOCK, ",mand"},
};

constexpr flag_text MOUNT_OPTIONS[] = {
	{mount_flag::nosuid, ",nosuid"},	 {mount_flag::nodev, ",nodev"},
	{mount_flag::noexec, ",noexec"},	 {mount_flag::noatime, ",noatime"},
	{mount_flag::nodiratime, ",nodiratime"}, {mount_flag::relatime, ",relatime"},
};

template <size_t N>
void
show_flags(seq_file *s, u32 flags, const flag_text (&table)[N])
{
	for (const flag_text &f : table) {
		if (flags & f.flag)
			seq_puts(s, f.text);
	}
}

void
show_type(seq_file *s, const superblock *sb)
{
	seq_escape(s, sb->type->name, ESCAPED);
	if (sb->subtype && sb->subtype[0]) {
		seq_putc(s, '.');
		seq_escape(s, sb->subtype, ESCAPED);
	}
}

// The device field: the file system's own text, the name given at mount time, or "none".
int
show_device(seq_file *s, vfsmount *mnt)
{
	superblock *sb = mnt->sb;
	if (sb->sops && sb->sops->show_devname)
		return sb->sops->show_devname(s, mnt->root);
	const char *name = real_mount(mnt)->devname;
	seq_escape(s, name ? name : "none", ESCAPED);
	return 0;
}

int
show_sb_options(seq_file *s, vfsmount *mnt)
{
	superblock *sb = mnt->sb;
	show_flags(s, sb->flags, SUPER_OPTIONS);
	if (sb->sops && sb->sops->show_options)
		return sb->sops->show_options(s, mnt->root);
	return 0;
}

// ---- The iterator ----

// Start and stop are called in turn: the lock is held from one to the other.
void *
mounts_seq_start(seq_file *m, s64 *pos) ACQUIRE_SHARED(mount_tree_sem)
{
	mounts_reader *r = reader_of(m);
	down_read(&mount_tree_sem);
	list_link *head = &r->ns->mounts;
	if (r->cached_event == r->ns->event) {
		if (*pos == r->cached_index)
			return r->cached_mount;
		if (*pos == r->cached_index + 1) {
			r->cached_mount = seq_list_next(r->cached_mount, head, &r->cached_index);
			return r->cached_mount;
		}
	}
	r->cached_event = r->ns->event;
	r->cached_mount = seq_list_start(head, *pos);
	r->cached_index = *pos;
	return r->cached_mount;
}

void *
mounts_seq_next(seq_file *m, void *v, s64 *pos)
{
	mounts_reader *r = reader_of(m);
	r->cached_mount = seq_list_next(v, &r->ns->mounts, pos);
	r->cached_index = *pos;
	return r->cached_mount;
}

void
mounts_seq_stop(seq_file *, void *) RELEASE_SHARED(mount_tree_sem)
{
	up_read(&mount_tree_sem);
}

int
mounts_seq_show(seq_file *m, void *v)
{
	mount *mnt = list_entry(static_cast<list_link *>(v), mount, ns_link);
	return reader_of(m)->show(m, &mnt->mnt);
}

} // namespace

const seq_operations mounts_seq_operations = {
	.start = mounts_seq_start,
	.stop = mounts_seq_stop,
	.next = mounts_seq_next,
	.show = mounts_seq_show,
};

int
generic_show_options(seq_file *m, dentry *root)
{
	const char *options = root->sb->options;
	if (options && options[0]) {
		seq_putc(m, ',');
		seq_escape(m, options, ESCAPED);
	}
	return 0;
}

int
mounts_show(seq_file *m, vfsmount *mnt)
{
	int err = show_device(m, mnt);
	if (err)
		return err;
	seq_putc(m, ' ');
	err = seq_path_of(m, mnt, &reader_of(m)->root, false);
	if (err)
		return err;
	seq_putc(m, ' ');
	show_type(m, mnt->sb);
	seq_puts(m, __mnt_is_readonly(mnt) ? " ro" : " rw");
	show_flags(m, mnt->flags, MOUNT_OPTIONS);
	err = show_sb_options(m, mnt);
	seq_puts(m, " 0 0\n");
	return err;
}

int
mountinfo_show(seq_file *m, vfsmount *mnt)
{
	mounts_reader *r = reader_of(m);
	mount *me = real_mount(mnt);
	superblock *sb = mnt->sb;
	seq_printf(m, "%i %i %u:%u ", me->id, me->parent->id, sb->dev >> 20, sb->dev & 0xfffff);
	int err = (sb->sops && sb->sops->show_path) ? sb->sops->show_path(m, mnt->root)
						     : seq_print_dentry(m, mnt->root);
	if (err)
		return err;
	seq_putc(m, ' ');
	err = seq_path_of(m, mnt, &r->root, true);
	if (err)
		return err;
	seq_puts(m, (mnt->flags & mount_flag::readonly) ? " ro" : " rw");
	show_flags(m, mnt->flags, MOUNT_OPTIONS);
	if (mnt->flags & mount_flag::shared)
		seq_printf(m, " shared:%i", me->group_id);
	if (me->master) {
		int master = me->master->group_id;
		int dominating = propagation_dominating_id(me, &r->root);
		seq_printf(m, " master:%i", master);
		if (dominating && dominating != master)
			seq_printf(m, " propagate_from:%i", dominating);
	}
	if (mnt->flags & mount_flag::unbindable)
		seq_puts(m, " unbindable");
	seq_puts(m, " - ");
	show_type(m, sb);
	seq_putc(m, ' ');
	err = show_device(m, mnt);
	if (err)
		return err;
	seq_puts(m, (sb->flags & SB_RDONLY) ? " ro" : " rw");
	err = show_sb_options(m, mnt);
	seq_putc(m, '\n');
	return err;
}

int
mountstats_show(seq_file *m, vfsmount *mnt)
{
	superblock *sb = mnt->sb;
	int err = 0;
	if (sb->sops && sb->sops->show_devname) {
		seq_puts(m, "device ");
		err = sb->sops->show_devname(m, mnt->root);
	} else if (const char *name = real_mount(mnt)->devname) {
		seq_puts(m, "device ");
		seq_escape(m, name, ESCAPED);
	} else {
		seq_puts(m, "no device");
	}
	seq_puts(m, " mounted on ");
	int path_err = seq_path_of(m, mnt, &reader_of(m)->root, false);
	if (!err)
		err = path_err;
	seq_putc(m, ' ');
	seq_puts(m, "with fstype ");
	show_type(m, sb);
	if (sb->sops && sb->sops->show_stats) {
		seq_putc(m, ' ');
		if (!err)
			err = sb->sops->show_stats(m, mnt->root);
	}
	seq_putc(m, '\n');
	return err;
}

int
mounts_file_open_common(file *f, task_struct *task, mounts_show_fn show)
{
	if (!task || !task->nsproxy || !task->nsproxy->mnt_ns)
		return -EINVAL;
	mnt_namespace *ns = task->nsproxy->mnt_ns;
	ns->count++;
	if (!task->fs) {
		mount_ns_put(ns);
		return -ENOENT;
	}
	path root = task->fs->root;
	path_get(&root);
	auto *r = static_cast<mounts_reader *>(kzalloc(sizeof(mounts_reader), GFP_KERNEL));
	int err = r ? 0 : -ENOMEM;
	if (r) {
		f->private_data = &r->m;
		err = seq_open(f, &mounts_seq_operations);
		if (err) {
			f->private_data = nullptr;
			kfree(r);
		}
	}
	if (err) {
		path_put(&root);
		mount_ns_put(ns);
		return err;
	}
	r->ns = ns;
	r->root = root;
	r->m.poll_event = int(ns->event);
	r->show = show;
	r->cached_event = ~u64(0);
	return 0;
}

unsigned
mounts_file_poll(file *f, poll_registration *reg)
{
	auto *r = reader_of(static_cast<seq_file *>(f->private_data));
	mnt_namespace *ns = r->ns;
	poll_register_wait(f, &ns->poll_queue, reg);
	unsigned result = POLLIN | POLLRDNORM;
	if (int(ns->event) != r->m.poll_event) {
		r->m.poll_event = int(ns->event);
		result |= POLLERR | POLLPRI;
	}
	return result;
}

int
mounts_file_release(inode *node, file *f)
{
	auto *r = reader_of(static_cast<seq_file *>(f->private_data));
	path_put(&r->root);
	mount_ns_put(r->ns);
	return seq_release(node, f);
}

} // namespace kernel
