// /proc/sys on a kernel-internal proc mount with fixture tables: a file open on an entry
// whose table is unregistered gets ENOENT, unregistration waits for a read running in the
// entry's handler, the mode decides access even for root (0200 cannot be read), the owner,
// group or other bits apply by the caller's effective ids and groups, and kernel.cad_pid
// takes only the number of a process.
#include <kernel/sched/completion.h>
#include <kernel/cred/cred.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/sched/kthread.h>
#include <kernel/ktest.h>
#include <kernel/fs/mount.h>
#include <kernel/file/open.h>
#include <kernel/sched/pid.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <kernel/fs/super.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <kernel/time/timer.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// Drives /proc/sys from inside the kernel: each test mounts proc, opens entries by path and reads
// or writes them through the VFS, so lookup, permission checks and handlers run as they do for a
// process. All but the cad_pid test first register a table of their own, whose file entries share
// the integer declared here, and unregister it before unmounting. The blocking test adds two
// threads, coordinated by a pair of completions and by flags in job structures on the test's
// stack.
int fixture_value;

// Every entry made here points at the same integer, so a test sets or checks fixture_value
// directly to compare it with what passed through the file.
constexpr sysctl_table
fixture_file(const char *name, u16 mode, proc_handler handler = proc_dointvec)
{
	return {name, &fixture_value, sizeof(int), mode, nullptr, handler, nullptr, nullptr, nullptr};
}

constexpr sysctl_table
fixture_dir(const char *name, const sysctl_table *child)
{
	return {name, nullptr, 0, 0555, child, nullptr, nullptr, nullptr, nullptr};
}

// Returns null both when proc isn't registered and when the mount fails. A mount that is returned
// belongs to the caller, who ends it with kern_unmount.
vfsmount *
mount_proc()
{
	fs_type *type = get_fs_type("proc");
	if (!type)
		return nullptr;
	vfsmount *m = kern_mount_data(type, &init_pid_ns);
	return IS_ERR(m) ? nullptr : m;
}

file *
open_in(vfsmount *m, const char *name, u32 flags)
{
	return file_open_root(m->root, m, name, flags, 0);
}

// Starts at offset 0 on every call, so one open file can be read repeatedly. One byte of out is
// kept for the terminator, and a failed read leaves an empty string; size must be at least 1.
ssize_t
read_text(file *f, char *out, size_t size)
{
	s64 pos = 0;
	const ssize_t got =
		vfs_read(f, user_ptr<char>(reinterpret_cast<uintptr_t>(out)), size - 1, &pos);
	out[got > 0 ? got : 0] = '\0';
	return got;
}

ssize_t
write_text(file *f, const char *text)
{
	s64 pos = 0;
	return vfs_write(f, user_ptr<const char>(reinterpret_cast<uintptr_t>(text)), strlen(text),
			 &pos);
}

} // namespace

KTEST(proc_sysctl, a_file_open_on_an_unregistered_entry_gets_enoent)
{
	vfsmount *m = mount_proc();
	KTEST_ASSERT(m);
	// Static, because inodes keep pointers to the entries; the empty element's null name ends the
	// table.
	static const sysctl_table files[] = {fixture_file("value", 0644), {}};
	static const sysctl_table tree[] = {fixture_dir("kt_procsys", files), {}};
	fixture_value = 7;
	sysctl_registration *registration = register_sysctl_table(tree);
	file *f = open_in(m, "sys/kt_procsys/value", O_RDWR);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		char text[16];
		KTEST_EXPECT_EQ(read_text(f, text, sizeof text), 2);
		KTEST_EXPECT_STREQ(text, "7\n");
		KTEST_EXPECT_EQ(write_text(f, "9\n"), 2);
		KTEST_EXPECT_EQ(fixture_value, 9);
		// The file stays open across the removal. Its inode still refers to the registration, but
		// taking a use of it now fails, so reads and writes stop before the handler.
		unregister_sysctl_table(registration);
		KTEST_EXPECT_EQ(read_text(f, text, sizeof text), -ENOENT);
		KTEST_EXPECT_EQ(write_text(f, "5\n"), -ENOENT);
		// Still 9: the refused "5\n" never reached proc_dointvec.
		KTEST_EXPECT_EQ(fixture_value, 9);
		fput(f);
	} else {
		unregister_sysctl_table(registration);
	}
	// A fresh open fails in the path walk instead, since the name no longer resolves.
	file *again = open_in(m, "sys/kt_procsys/value", O_RDONLY);
	KTEST_EXPECT_EQ(IS_ERR(again) ? PTR_ERR(again) : 0, -ENOENT);
	if (!IS_ERR(again))
		fput(again);
	kern_unmount(m);
}

KTEST(proc_sysctl, the_mode_decides_even_for_root)
{
	vfsmount *m = mount_proc();
	if (!m)
		return;
	static const sysctl_table files[] = {fixture_file("write_only", 0200), {}};
	sysctl_registration *registration = register_sysctl("kt_procsys_mode", files);
	file *reader = open_in(m, "sys/kt_procsys_mode/write_only", O_RDONLY);
	// For effective uid 0 the mode is shifted right by 6: 0200 becomes 2, which grants write but
	// lacks the read bit 4.
	KTEST_EXPECT_EQ(IS_ERR(reader) ? PTR_ERR(reader) : 0, -EACCES);
	if (!IS_ERR(reader))
		fput(reader);
	file *writer = open_in(m, "sys/kt_procsys_mode/write_only", O_WRONLY);
	KTEST_EXPECT(!IS_ERR(writer));
	if (!IS_ERR(writer)) {
		KTEST_EXPECT_EQ(write_text(writer, "3\n"), 2);
		KTEST_EXPECT_EQ(fixture_value, 3);
		fput(writer);
	}
	unregister_sysctl_table(registration);
	kern_unmount(m);
}

namespace {

// Signalled by the handler once a read is inside it; the second completion is the test's
// permission to go on.
completion handler_entered;
completion handler_may_leave;

// Holds the read inside the handler until the test lets it go.
int
blocking_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		 s64 *ppos)
{
	complete(&handler_entered);
	wait_for_completion(&handler_may_leave);
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

// Lives on the test's stack, so the test must not return before done is set. The thread writes
// result first, and the volatile members make the polling loop load them afresh each time.
struct reader_job {
	file *f;
	volatile ssize_t result;
	volatile bool done;
};

int
read_in_thread(void *data)
{
	auto *job = static_cast<reader_job *>(data);
	char text[16];
	job->result = read_text(job->f, text, sizeof text);
	job->done = true;
	// Stays alive until kthread_stop, so that the test still has a valid thread to stop.
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return 0;
}

struct unregister_job {
	sysctl_registration *registration;
	volatile bool done;
};

int
unregister_in_thread(void *data)
{
	auto *job = static_cast<unregister_job *>(data);
	unregister_sysctl_table(job->registration);
	job->done = true;
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return 0;
}

} // namespace

KTEST(proc_sysctl, unregistration_waits_for_a_read_in_the_handler)
{
	vfsmount *m = mount_proc();
	if (!m)
		return;
	static const sysctl_table files[] = {fixture_file("slow", 0644, blocking_handler), {}};
	sysctl_registration *registration = register_sysctl("kt_procsys_slow", files);
	init_completion(&handler_entered);
	init_completion(&handler_may_leave);
	fixture_value = 42;
	reader_job reader = {open_in(m, "sys/kt_procsys_slow/slow", O_RDONLY), 0, false};
	KTEST_EXPECT(!IS_ERR(reader.f));
	if (IS_ERR(reader.f)) {
		unregister_sysctl_table(registration);
		kern_unmount(m);
		return;
	}
	task_struct *read_thread = kthread_run(read_in_thread, &reader, "kt-sysctl-read");
	// Removal may start only once the read is in the handler and holds its use. Were the
	// unregistering thread to win, the read would get ENOENT and the handler would never signal.
	wait_for_completion(&handler_entered);
	unregister_job remover = {registration, false};
	task_struct *remove_thread = kthread_run(unregister_in_thread, &remover, "kt-sysctl-rm");
	// Five ticks give the removing thread time to reach its wait, so that a removal that didn't
	// wait would show up as done.
	for (int tick = 0; tick < 5; tick++)
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT(!remover.done);
	KTEST_EXPECT(!reader.done);
	complete(&handler_may_leave);
	// Both jobs must finish before the threads are stopped, as the threads write to structures on
	// this stack.
	while (!reader.done || !remover.done)
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT_EQ(reader.result, 3);	// "42\n": the read finished normally
	(void)kthread_stop(read_thread);
	(void)kthread_stop(remove_thread);
	fput(reader.f);
	kern_unmount(m);
}

} // namespace kernel

namespace kernel {

namespace {

// The result of opening name with flags as a caller with these ids and one supplementary
// group: 0 or the negative error.
long
open_as(vfsmount *m, const char *name, u32 flags, u32 euid, u32 egid, u32 supplementary)
{
	// Works on a private copy of the credentials, so the running task's own ids are never altered.
	cred *ids = prepare_creds();
	group_list *groups = groups_alloc(1);
	// Either allocation may have failed alone, so each is undone separately.
	if (!ids || !groups) {
		if (ids)
			abort_creds(ids);
		if (groups)
			put_group_list(groups);
		return -ENOMEM;
	}
	ids->euid = ids->fs_uid = euid;
	ids->egid = ids->fs_gid = egid;
	group_set(groups, 0, supplementary);
	set_groups(ids, groups);
	put_group_list(groups);
	// Only the open runs under the borrowed ids, and the old ones return before the result is
	// examined or the file closed. The reference on ids is dropped last, once they are no longer
	// in force.
	const cred *old = override_creds(ids);
	file *f = open_in(m, name, flags);
	revert_creds(old);
	put_cred(ids);
	if (IS_ERR(f))
		return PTR_ERR(f);
	fput(f);
	return 0;
}

} // namespace

KTEST(proc_sysctl, the_owner_group_or_other_bits_apply_by_the_callers_ids)
{
	vfsmount *m = mount_proc();
	if (!m)
		return;
	// Owner read only, group read and write, others nothing.
	static const sysctl_table files[] = {fixture_file("bits", 0460), {}};
	sysctl_registration *registration = register_sysctl("kt_procsys_bits", files);
	KTEST_EXPECT(registration);
	// With mode 0460 the owner digit 4 allows reading, the group digit 6 both, the other digit 0
	// neither. Uid 0 is tested before group 0, so the first row is refused writing although its
	// group could write.
	static const struct {
		u32 euid, egid, supplementary;
		long read, write;
	} cases[] = {
		{0, 0, 0, 0, -EACCES},			// effective uid 0: the owner bits
		{0, 100, 100, 0, -EACCES},		// even outside group 0
		{100, 0, 100, 0, 0},			// effective group 0: the group bits
		{100, 100, 0, 0, 0},			// supplementary group 0 too
		{100, 100, 100, -EACCES, -EACCES},	// anyone else: the other bits
	};
	for (const auto &c : cases) {
		const long read = open_as(m, "sys/kt_procsys_bits/bits", O_RDONLY, c.euid, c.egid,
					  c.supplementary);
		const long write = open_as(m, "sys/kt_procsys_bits/bits", O_WRONLY, c.euid, c.egid,
					   c.supplementary);
		// A mismatch is reported with its ids and the loop goes on, so one run shows every failing
		// row.
		if (read != c.read || write != c.write)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "euid %u egid %u group %u: read %ld write %ld", c.euid, c.egid,
				   c.supplementary, read, write);
	}
	unregister_sysctl_table(registration);
	kern_unmount(m);
}

KTEST(proc_sysctl, cad_pid_takes_only_the_number_of_a_process)
{
	vfsmount *m = mount_proc();
	if (!m)
		return;
	file *f = open_in(m, "sys/kernel/cad_pid", O_RDWR);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		// Kept to compare after the refused write and to put the setting back at the end.
		char before[16];
		// More than 1 means at least one digit besides the newline.
		KTEST_EXPECT(read_text(f, before, sizeof before) > 1);
		// Relies on no process having the number 30000; the read that follows shows that the
		// refused write left the old value in place.
		KTEST_EXPECT_EQ(write_text(f, "30000\n"), -ESRCH);
		char text[16];
		read_text(f, text, sizeof text);
		KTEST_EXPECT_STREQ(text, before);
		KTEST_EXPECT_EQ(write_text(f, "1\n"), 2);
		read_text(f, text, sizeof text);
		KTEST_EXPECT_STREQ(text, "1\n");
		(void)write_text(f, before);
		fput(f);
	}
	kern_unmount(m);
}

} // namespace kernel
