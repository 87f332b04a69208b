// Asynchronous-notification lists and file owners: entries added once per file with the
// latest descriptor, removed once, a corrupt list stopped at its bad entry, and the owner
// record as F_GETOWN reports it.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/file.h>
#include <kernel/ktest.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>
#include <uapi/signal.h>

namespace kernel {

KTEST(fcntl, fasync_lists_keep_one_entry_per_file)
{
	file *a = file_alloc_empty(), *b = file_alloc_empty();
	KTEST_ASSERT(!IS_ERR(a) && !IS_ERR(b));
	fasync_entry *list = nullptr;
	KTEST_EXPECT_EQ(fasync_helper(3, a, 1, &list), 1);
	KTEST_EXPECT(a->flags & FASYNC);
	KTEST_EXPECT_EQ(fasync_helper(5, a, 1, &list), 0);
	KTEST_EXPECT(list && list->fd == 5 && !list->next && list->magic == FASYNC_MAGIC);
	KTEST_EXPECT_EQ(fasync_helper(4, b, 1, &list), 1);
	KTEST_EXPECT(list && list->file == b && list->next && list->next->file == a);
	KTEST_EXPECT_EQ(fasync_helper(5, a, 0, &list), 1);
	KTEST_EXPECT(!(a->flags & FASYNC));
	KTEST_EXPECT_EQ(fasync_helper(5, a, 0, &list), 0);
	KTEST_EXPECT(list && list->file == b && !list->next);

	// A corrupt entry ends the walk with the message; nothing past it is touched.
	const u32 mark = ktest_log_mark();
	list->magic = 0x1234;
	kill_fasync(&list, SIGIO, POLL_IN);
	KTEST_EXPECT(ktest_logged_since(mark, "kill_fasync: bad magic number in fasync_struct!"));
	list->magic = FASYNC_MAGIC;
	KTEST_EXPECT_EQ(fasync_helper(4, b, 0, &list), 1);
	KTEST_EXPECT(!list);
	kill_fasync(&list, SIGIO, POLL_IN);	// an empty list is left at once
	file_put_unopened(a);
	file_put_unopened(b);
}

KTEST(fcntl, owners_are_reported_and_kept_unless_forced)
{
	file *f = file_alloc_empty();
	KTEST_ASSERT(!IS_ERR(f));
	task_struct *self = get_current();
	pid *own = get_task_pid(self, PIDTYPE_PID);
	pid *group = get_task_pid(self, PIDTYPE_PGID);
	const int own_nr = pid_vnr(own), group_nr = pid_vnr(group);

	__f_setown(f, own, PIDTYPE_PID, true);
	KTEST_EXPECT_EQ(file_owner_get(f), own_nr);
	__f_setown(f, group, PIDTYPE_PGID, false);	// an owner is set: kept
	KTEST_EXPECT_EQ(file_owner_get(f), own_nr);
	__f_setown(f, group, PIDTYPE_PGID, true);
	KTEST_EXPECT_EQ(file_owner_get(f), -group_nr);
	KTEST_EXPECT_EQ(f->owner.uid, current_cred()->uid);
	file_owner_clear(f);
	KTEST_EXPECT(!f->owner.pid && file_owner_get(f) == 0);
	KTEST_EXPECT_EQ(file_owner_send_urgent(&f->owner), 0);
	// The owner's reference on the pid goes with the file.
	__f_setown(f, own, PIDTYPE_PID, true);
	const int refs = atomic_read(&own->ref_count);
	file_put_unopened(f);
	KTEST_EXPECT_EQ(atomic_read(&own->ref_count), refs - 1);
	put_pid(own);
	put_pid(group);
}

} // namespace kernel
