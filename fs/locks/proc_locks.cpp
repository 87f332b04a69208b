// /proc/locks: one line per granted lock of the global list, numbered from 1, each followed
// by the requests waiting for it (" ->" before the number): the kind, the advisory or
// mandatory mode, the type, the locker's pid, the device and inode, and the range.
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>
#include <uapi/fs/fcntl_lock.h>

#include "locks_internal.h"

namespace kernel {

namespace {

// The iterator: the number of the lock at the current position.
struct locks_iterator {
	// One more than the seq position: locks_start sets it from *pos, locks_next steps it, and a
	// holder's waiters print under the same number.
	s64 id;
};

// node may be null, when the record has no file; only the POSIX branch looks at it. The strings
// are padded so that the columns after them line up.
void
lock_kind_show(seq_file *m, file_lock *fl, inode *node)
{
	if (fl->flags & FL_POSIX) {
		if (fl->flags & FL_ACCESS)
			seq_puts(m, "ACCESS");
		else if (fl->flags & FL_OFDLCK)
			seq_puts(m, "OFDLCK");
		else
			seq_puts(m, "POSIX ");
		seq_printf(m, " %s ", !node ? "*NOINODE*" :
				      mandatory_lock(node) ? "MANDATORY" : "ADVISORY ");
	} else if (fl->flags & FL_FLOCK) {
		seq_puts(m, (fl->type & LOCK_MAND) ? "FLOCK  MSNFS     " : "FLOCK  ADVISORY  ");
	} else if (fl->flags & FL_LEASE) {
		seq_puts(m, (fl->flags & FL_DELEG) ? "DELEG  " : "LEASE  ");
		// The pending flags are tested before the file, so a lease being broken shows BREAKING
		// although it still has its file. A lease record with no file shows BREAKER.
		if (fl->flags & (FL_UNLOCK_PENDING | FL_DOWNGRADE_PENDING))
			seq_puts(m, "BREAKING  ");
		else if (fl->file)
			seq_puts(m, "ACTIVE    ");
		else
			seq_puts(m, "BREAKER   ");
	} else {
		seq_puts(m, "UNKNOWN UNKNOWN  ");
	}
}

const char *
lock_type_text(file_lock *fl)
{
	// LOCK_MAND goes first because such a type is a set of bits: read and write are tested
	// separately, and both together give RW.
	if (fl->type & LOCK_MAND) {
		if (fl->type & LOCK_READ)
			return (fl->type & LOCK_WRITE) ? "RW   " : "READ ";
		return (fl->type & LOCK_WRITE) ? "WRITE" : "NONE ";
	}
	if (fl->flags & (FL_UNLOCK_PENDING | FL_DOWNGRADE_PENDING))
		return fl->type == F_UNLCK ? "UNLCK" : "READ ";
	return fl->type == F_WRLCK ? "WRITE" : "READ ";
}

void
lock_status_show(seq_file *m, file_lock *fl, s64 id, const char *prefix)
{
	inode *node = fl->file ? fl->file->inode : nullptr;
	seq_printf(m, "%lld:%s ", static_cast<long long>(id), prefix);
	lock_kind_show(m, fl, node);
	seq_printf(m, "%s ", lock_type_text(fl));
	if (node)
		seq_printf(m, "%d %02x:%02x:%lu ", lock_shown_pid(fl), node->sb->dev >> 20,
			   node->sb->dev & 0xfffff, static_cast<unsigned long>(node->ino));
	else
		seq_printf(m, "%d <none>:0 ", lock_shown_pid(fl));
	// Locks of the other kinds print as the whole file, without a look at start and end. A POSIX
	// end is inclusive: 10 bytes from offset 100 print as "100 109", and OFFSET_MAX prints as EOF.
	if (!(fl->flags & FL_POSIX))
		seq_puts(m, "0 EOF\n");
	else if (fl->end == OFFSET_MAX)
		seq_printf(m, "%lld EOF\n", static_cast<long long>(fl->start));
	else
		seq_printf(m, "%lld %lld\n", static_cast<long long>(fl->start),
			   static_cast<long long>(fl->end));
}

int
locks_show(seq_file *m, void *v)
{
	auto *iter = static_cast<locks_iterator *>(m->private_data);
	// v is the global_link node inside the record, as locks_start and locks_next return it.
	file_lock *fl = container_of(static_cast<hlist_node *>(v), file_lock, global_link);
	lock_status_show(m, fl, iter->id, "");
	list_link *l;
	// The blocked member is the list head in the holder and the link in each waiter. Only direct
	// waiters are shown; a waiter's own list is not followed.
	list_for_each(l, &fl->blocked)
		lock_status_show(m, list_entry(l, file_lock, blocked), iter->id, " ->");
	return 0;
}

void *
locks_start(seq_file *m, s64 *pos)
{
	auto *iter = static_cast<locks_iterator *>(m->private_data);
	// Positions count from 0 and numbers from 1, so a read that resumes at position 5 goes on with
	// lock 6.
	iter->id = *pos + 1;
	return seq_hlist_start(&file_lock_list, *pos);
}

void *
locks_next(seq_file *m, void *v, s64 *pos)
{
	auto *iter = static_cast<locks_iterator *>(m->private_data);
	++iter->id;
	return seq_hlist_next(v, &file_lock_list, pos);
}

void
locks_stop(seq_file *, void *)
{
}

const seq_operations locks_seq_operations = {
	.start = locks_start,
	.stop = locks_stop,
	.next = locks_next,
	.show = locks_show,
};

int
locks_open(inode *, file *f)
{
	// The iterator is allocated here for each open and lands in m->private_data;
	// seq_release_private in the table below is what frees it.
	return seq_open_private(f, &locks_seq_operations, sizeof(locks_iterator));
}

const file_operations proc_locks_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = locks_open,
	.release = seq_release_private,
};

// The result of proc_create is dropped, so this reports success even if the entry could not be
// made.
__init int
proc_locks_init()
{
	(void)proc_create("locks", 0, nullptr, &proc_locks_operations);
	return 0;
}

} // namespace

fs_initcall(proc_locks_init);

} // namespace kernel
