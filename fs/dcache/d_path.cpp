// Path strings. Three layers: the prepend primitives that fill a buffer from its end; the
// two walks (up through the mounts to a root, and up one file system's tree); and the entry
// points that put the NUL and the markers around a walk (d_path, the dentry paths, getcwd).
// The synthetic names of pseudo file systems come last.
//
// Locks: none. The walks read d_parent, d_name and the mount links without references and
// never sleep. On this single processor without preemption nothing moves while a walk runs;
// still, a walk that saw rename_seq or mount_seq change (or odd: it interrupted a move) is
// done once more, and that second walk cannot be disturbed again.
#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/mount.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include <stdarg.h>

namespace kernel {

namespace {

constexpr char DELETED_MARK[] = " (deleted)";
constexpr char DELETED_SUFFIX[] = "//deleted";
constexpr char UNREACHABLE_MARK[] = "(unreachable)";
constexpr int DNAME_TEXT_MAX = 64;
constexpr int CWD_PAGE_SIZE = 4096;

// ---- Prepending ----

// n bytes of text before *start. On overflow *remaining still drops, so that every later
// prepend of the same walk fails too.
int
path_prepend(char **start, int *remaining, const char *text, int n)
{
	*remaining -= n;
	if (*remaining < 0)
		return -ENAMETOOLONG;
	*start -= n;
	memcpy(*start, text, size_t(n));
	return 0;
}

int
path_prepend_nul(char **start, int *remaining)
{
	return path_prepend(start, remaining, "", 1);
}

// "/" and the name. Room is checked for the recorded length; the copy stops at a NUL, so a
// name read in the middle of a rename never leaves unwritten bytes inside the text.
int
path_prepend_name(char **start, int *remaining, const hashed_name *name)
{
	if (*remaining < int(name->len) + 1) {
		*remaining -= int(name->len) + 1;
		return -ENAMETOOLONG;
	}
	const int len = int(strnlen(name->name, name->len));
	*remaining -= len + 1;
	*start -= len;
	memcpy(*start, name->name, size_t(len));
	*--*start = '/';
	return 0;
}

// ---- Walks ----

bool
d_unlinked(const dentry *d)
{
	return d_unhashed(d) && !IS_ROOT(d);
}

// The internal-mount marker counts as no namespace.
bool
mount_in_namespace(const mount *m)
{
	return !IS_ERR_OR_NULL(m->ns);
}

// Samples of the two counts that a move or a mount change bumps.
struct walk_sample {
	u32 renames = __atomic_load_n(&rename_seq, __ATOMIC_ACQUIRE);
	unsigned mounts = __atomic_load_n(&mount_seq, __ATOMIC_ACQUIRE);

	bool disturbed() const
	{
		return (renames & 1) || (mounts & 1) ||
		       renames != __atomic_load_n(&rename_seq, __ATOMIC_ACQUIRE) ||
		       mounts != __atomic_load_n(&mount_seq, __ATOMIC_ACQUIRE);
	}
};

// One walk from p up to root; the names go in front of *start.
int
prepend_mounts_walk(const path *p, const path *root, char **start, int *remaining)
{
	dentry *d = p->dentry;
	mount *m = real_mount(p->mnt);
	for (;;) {
		if (d == root->dentry && &m->mnt == root->mnt)
			return PATH_REACHED_ROOT;
		if (d == m->mnt.root) {
			if (m->parent == m)
				return mount_in_namespace(m) ? PATH_OUTSIDE_ROOT : PATH_DETACHED;
			d = m->mountpoint;
			m = m->parent;
			continue;
		}
		// A tree's root that its mount does not start at: p was moved out of the
		// subtree the mount shows. Nothing of the way up belongs in the text.
		if (IS_ROOT(d))
			return PATH_ESCAPED;
		const int err = path_prepend_name(start, remaining, &d->d_name);
		if (err)
			return err;
		d = d->d_parent;
	}
}

// One walk up d's own tree; the text starts at its last "/".
char *
dentry_path_walk(dentry *d, char *buffer, int length)
{
	char *start = buffer + length;
	int remaining = length;
	(void)path_prepend_nul(&start, &remaining);	// the caller made sure of two bytes
	// The "/" a root shows sits before the NUL without being counted: the first name
	// written covers it.
	char *text = start - 1;
	*text = '/';
	for (; !IS_ROOT(d); d = d->d_parent) {
		const int err = path_prepend_name(&start, &remaining, &d->d_name);
		if (err)
			return ERR_PTR<char>(err);
		text = start;
	}
	return text;
}

// The task's root and (when pwd is not null) working directory, a consistent pair; null
// paths for a task without a file-system context.
void
fs_paths_read(path *root, path *pwd)
{
	const fs_struct *fs = get_current()->fs;
	path unused;
	if (!pwd)
		pwd = &unused;
	if (!fs) {
		*root = {nullptr, nullptr};
		*pwd = {nullptr, nullptr};
		return;
	}
	u32 seq;
	do {
		seq = __atomic_load_n(&fs->seq, __ATOMIC_ACQUIRE);
		*root = fs->root;
		*pwd = fs->pwd;
	} while (seq != __atomic_load_n(&fs->seq, __ATOMIC_ACQUIRE));
	// An odd count that stays put can only be a change this very context is making (no
	// one else runs meanwhile): waiting for it would never end.
}

// The working directory's text in page: its start, or a negative error number as a pointer.
char *
cwd_text(char *page)
{
	path root, pwd;
	fs_paths_read(&root, &pwd);
	if (!pwd.dentry || d_unlinked(pwd.dentry))
		return ERR_PTR<char>(-ENOENT);
	char *start = page + CWD_PAGE_SIZE;
	int remaining = CWD_PAGE_SIZE;
	int err = path_prepend_nul(&start, &remaining);
	if (!err)
		err = path_prepend_mounts(&pwd, &root, &start, &remaining);
	if (err < 0)
		return ERR_PTR<char>(err);
	if (err > 0 && path_prepend(&start, &remaining, UNREACHABLE_MARK,
				    int(sizeof(UNREACHABLE_MARK) - 1)))
		return ERR_PTR<char>(-ENAMETOOLONG);
	return start;
}

} // namespace

int
path_prepend_mounts(const path *p, const path *root, char **start, int *remaining)
{
	char *const entry_start = *start;
	const int entry_remaining = *remaining;
	const walk_sample sample;
	int result = prepend_mounts_walk(p, root, start, remaining);
	if (sample.disturbed()) {
		*start = entry_start;
		*remaining = entry_remaining;
		result = prepend_mounts_walk(p, root, start, remaining);
	}
	if (result == PATH_ESCAPED) {
		*start = entry_start;
		*remaining = entry_remaining;
	}
	if (result >= 0 && *start == entry_start) {
		const int err = path_prepend(start, remaining, "/", 1);
		if (err)
			return err;
	}
	return result;
}

char *
d_path(const path *p, char *buffer, int length)
{
	dentry *d = p->dentry;
	if (d->ops && d->ops->dname && !(IS_ROOT(d) && d == p->mnt->root))
		return d->ops->dname(d, buffer, length);
	path root;
	fs_paths_read(&root, nullptr);
	char *start = buffer + length;
	int remaining = length;
	int err = path_prepend_nul(&start, &remaining);
	if (!err && d_unlinked(d))
		err = path_prepend(&start, &remaining, DELETED_MARK, int(sizeof(DELETED_MARK) - 1));
	if (!err)
		err = path_prepend_mounts(p, &root, &start, &remaining);
	return err < 0 ? ERR_PTR<char>(err) : start;
}

char *
path_name_from_root(const path *p, const path *root, char *buffer, int length)
{
	char *start = buffer + length;
	int remaining = length;
	int err = path_prepend_nul(&start, &remaining);
	if (!err)
		err = path_prepend_mounts(p, root, &start, &remaining);
	if (err < 0)
		return ERR_PTR<char>(err);
	return err == PATH_REACHED_ROOT ? start : nullptr;
}

char *
dentry_path_raw(dentry *d, char *buffer, int length)
{
	if (length < 2)
		return ERR_PTR<char>(-ENAMETOOLONG);
	const walk_sample sample;
	char *text = dentry_path_walk(d, buffer, length);
	if (sample.disturbed())
		text = dentry_path_walk(d, buffer, length);
	return text;
}

char *
dentry_path_deleted(dentry *d, char *buffer, int length)
{
	if (!d_unlinked(d))
		return dentry_path_raw(d, buffer, length);
	char *suffix = buffer + length;
	int remaining = length;
	if (path_prepend(&suffix, &remaining, DELETED_SUFFIX, int(sizeof(DELETED_SUFFIX))))
		return ERR_PTR<char>(-ENAMETOOLONG);
	// The path's NUL lands on the suffix's first "/", which is put back afterwards.
	char *text = dentry_path_raw(d, buffer, remaining + 1);
	if (!IS_ERR(text))
		*suffix = '/';
	return text;
}

char *
simple_dname(dentry *d, char *buffer, int length)
{
	char *start = buffer + length;
	int remaining = length;
	if (path_prepend(&start, &remaining, DELETED_MARK, int(sizeof(DELETED_MARK))) ||
	    path_prepend(&start, &remaining, d->d_name.name, int(d->d_name.len)) ||
	    path_prepend(&start, &remaining, "/", 1))
		return ERR_PTR<char>(-ENAMETOOLONG);
	return start;
}

char *
dname_printf(dentry *, char *buffer, int length, const char *fmt, ...)
{
	char text[DNAME_TEXT_MAX];
	va_list args;
	va_start(args, fmt);
	const int printed = vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	const int size = printed + 1;
	if (printed < 0 || size > DNAME_TEXT_MAX || size > length)
		return ERR_PTR<char>(-ENAMETOOLONG);
	char *start = buffer + length - size;
	memcpy(start, text, size_t(size));
	return start;
}

long
sys_getcwd(user_ptr<char> buf, unsigned long size)
{
	char *page = static_cast<char *>(kmem_cache_alloc(names_cache, GFP_KERNEL));
	if (!page)
		return -ENOMEM;
	char *text = cwd_text(page);
	long result;
	if (IS_ERR(text)) {
		result = PTR_ERR(text);
	} else {
		const auto len = static_cast<unsigned long>(page + CWD_PAGE_SIZE - text);
		if (len > size)
			result = -ERANGE;
		else
			result = copy_to_user(buf, text, len) ? -EFAULT : long(len);
	}
	kmem_cache_free(names_cache, page);
	return result;
}

} // namespace kernel
