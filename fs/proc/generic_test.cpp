// The proc entry tree from the outside: files opened through the internal proc mount while
// their entry is removed, subtree removal, listings that resume after a full buffer, the
// names and modes creation accepts, and (in a suite run only by name, because it provokes
// the warning reports misuse must print) the names and duplicates creation refuses.
#include <kernel/container_of.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/readdir.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/init.h>
#include <kernel/ktest.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "internal.h"

namespace kernel {

namespace {

// A file whose read sits inside the entry's operations until told to finish.
struct slow_file {
	completion entered;
	// Nothing completes this one, so waiting on it is a sleep that ends only by its timeout.
	completion never;
	// Set as the last step of slow_read, so finding it true after a removal shows that the removal
	// waited for the read.
	bool read_finished;
	int releases;
	int opens;
};
// One instance serves every test that uses slow_fops, so each test resets the counters it checks
// before it creates its entry.
slow_file slow;

// Reports the whole count as read without touching the buffer, which is why the test can pass a
// null user pointer.
ssize_t
slow_read(file *, user_ptr<char>, size_t count, s64 *)
{
	complete(&slow.entered);
	// Long enough for the remover to start waiting; a read never waits for it.
	(void)wait_for_completion_timeout(&slow.never, HZ / 10);
	slow.read_finished = true;
	return ssize_t(count);
}

int
slow_open(inode *, file *)
{
	slow.opens++;
	return 0;
}

int
slow_release(inode *, file *)
{
	slow.releases++;
	return 0;
}

const file_operations slow_fops = {
	.read = slow_read,
	.open = slow_open,
	.release = slow_release,
};

// Resolves name inside the initial pid namespace's proc mount. A missing mount, a failed lookup
// and a failed open all give null; otherwise the caller owns the file and must fput it.
file *
open_in_proc(const char *name, u32 flags)
{
	vfsmount *m = proc_mount_of_pid_ns(&initial_pid_ns);
	if (!m)
		return nullptr;
	path p;
	if (vfs_path_lookup(m->root, m, name, WALK_FOLLOW, &p))
		return nullptr;
	file *f = dentry_open(&p, flags, current_cred());
	path_put(&p);
	return IS_ERR(f) ? nullptr : f;
}

// Lives on the test's stack, so the test may not return before done is completed.
struct remover_args {
	const char *name;
	completion done;
};

int
remover(void *data)
{
	auto *args = static_cast<remover_args *>(data);
	remove_proc_entry(args->name, nullptr);
	complete(&args->done);
	return 0;
}

// Names of one listing step, at most room of them per call.
struct listing {
	dir_context ctx;
	// Names still accepted in this step; at 0 the actor refuses the next one, which imitates a
	// full buffer.
	int room;
	int count;
	char names[8][16];
};

// A nonzero return refuses the name. proc_readdir_entry then stops without advancing the position,
// so the refused child comes first in the next step.
int
listing_actor(dir_context *ctx, const char *name, int len, s64, u64, unsigned)
{
	auto *l = container_of(ctx, listing, ctx);
	if (l->room == 0 || l->count >= 8)
		return 1;
	l->room--;
	// Names are cut to 15 characters to leave room for the terminator in the 16-byte slot.
	int n = len < 15 ? len : 15;
	memcpy(l->names[l->count], name, size_t(n));
	l->names[l->count][n] = '\0';
	l->count++;
	return 0;
}

// proc_register panics on a regular file whose operations pointer is null, so entries that need no
// behaviour get this empty table instead.
const file_operations empty_fops = {};

} // namespace

KTEST(proc, a_read_inside_an_entry_finishes_before_its_removal_and_the_next_fails)
{
	init_completion(&slow.entered);
	init_completion(&slow.never);
	slow.read_finished = false;
	slow.releases = slow.opens = 0;
	KTEST_EXPECT(proc_create("proc-test-slow", 0, nullptr, &slow_fops) != nullptr);
	file *f = open_in_proc("proc-test-slow", O_RDONLY);
	KTEST_EXPECT(f != nullptr);
	if (!f) {
		remove_proc_entry("proc-test-slow", nullptr);
		return;
	}
	KTEST_EXPECT_EQ(slow.opens, 1);

	// The read runs in a thread of its own; the removal starts while it is inside.
	remover_args args = {"proc-test-slow", {}};
	init_completion(&args.done);
	struct reader_args {
		file *f;
		ssize_t result;
		completion done;
	} reader = {f, 0, {}};
	init_completion(&reader.done);
	auto read_once = [](void *data) -> int {
		auto *r = static_cast<reader_args *>(data);
		s64 pos = 0;
		r->result = r->f->ops->read(r->f, user_ptr<char>(0), 5, &pos);
		complete(&r->done);
		return 0;
	};
	task_struct *rt = kthread_run(read_once, &reader, "proc-reader");
	KTEST_EXPECT(!IS_ERR(rt));
	// Without this wait the remover could get in first, and the read would fail instead of being
	// caught inside the entry.
	wait_for_completion(&slow.entered);
	KTEST_EXPECT(!slow.read_finished);
	task_struct *mt = kthread_run(remover, &args, "proc-remover");
	KTEST_EXPECT(!IS_ERR(mt));
	wait_for_completion(&args.done);
	// The removal returned only once the read had left the entry.
	KTEST_EXPECT(slow.read_finished);
	// The removal waits only for slow_read to leave the entry; the thread may not have stored its
	// result yet, and reader is on this stack.
	wait_for_completion(&reader.done);
	KTEST_EXPECT_EQ(reader.result, 5);
	// Removal closed the open file through the creator's release, once.
	KTEST_EXPECT_EQ(slow.releases, 1);

	// The open file outlives its entry: f is still valid here, but its calls no longer reach
	// slow_fops and return errors.
	s64 pos = 0;
	KTEST_EXPECT_EQ(f->ops->read(f, user_ptr<char>(0), 5, &pos), -EIO);
	KTEST_EXPECT_EQ(f->ops->llseek(f, 0, 0), -EINVAL);
	fput(f);
	// The last put of a file may be deferred; flushing makes its release happen before the counter
	// is checked.
	fput_deferred_flush();
	KTEST_EXPECT_EQ(slow.releases, 1);
	KTEST_EXPECT(open_in_proc("proc-test-slow", O_RDONLY) == nullptr);
}

// A name looked up before the removal still reaches the inode; opening it then fails.
KTEST(proc, opening_an_entry_after_its_removal_has_begun_fails_with_enoent)
{
	slow.opens = slow.releases = 0;
	KTEST_EXPECT(proc_create("proc-test-late", 0, nullptr, &slow_fops) != nullptr);
	vfsmount *m = proc_mount_of_pid_ns(&initial_pid_ns);
	path p;
	// The path is held across the removal, so the later open skips the name lookup and meets the
	// removed entry itself.
	const bool found = m && vfs_path_lookup(m->root, m, "proc-test-late", WALK_FOLLOW, &p) == 0;
	KTEST_EXPECT(found);
	remove_proc_entry("proc-test-late", nullptr);
	if (!found)
		return;
	file *f = dentry_open(&p, O_RDONLY, current_cred());
	path_put(&p);
	KTEST_EXPECT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0l, long(-ENOENT));
	if (!IS_ERR(f))
		fput(f);
	fput_deferred_flush();
	// The refused open must not reach the creator's open, and so there is nothing to release
	// either.
	KTEST_EXPECT_EQ(slow.opens, 0);
	KTEST_EXPECT_EQ(slow.releases, 0);
}

KTEST(proc, a_file_closed_before_removal_is_released_once)
{
	slow.releases = 0;
	KTEST_EXPECT(proc_create("proc-test-closed", 0, nullptr, &slow_fops) != nullptr);
	file *f = open_in_proc("proc-test-closed", O_RDONLY);
	KTEST_EXPECT(f != nullptr);
	if (f)
		fput(f);
	fput_deferred_flush();
	KTEST_EXPECT_EQ(slow.releases, f ? 1 : 0);
	remove_proc_entry("proc-test-closed", nullptr);
	// The opener was already gone when the entry was removed, so the removal must not call release
	// a second time.
	KTEST_EXPECT_EQ(slow.releases, f ? 1 : 0);
}

KTEST(proc, subtree_removal_goes_deepest_first_and_directories_count_their_subdirectories)
{
	// Other directories under /proc count here too, so only the change from this starting value is
	// checked.
	const u32 root_links = proc_root.nlink;
	proc_dir_entry *a = proc_mkdir("proc-test-a", nullptr);
	KTEST_ASSERT(a != nullptr);
	KTEST_EXPECT_EQ(a->mode, u16(S_IFDIR | 0555));
	KTEST_EXPECT_EQ(proc_root.nlink, root_links + 1);
	proc_dir_entry *b = proc_mkdir("proc-test-a/b", nullptr);
	proc_dir_entry *c = proc_create("c", 0, b, &empty_fops);
	KTEST_EXPECT(b && c);
	// A directory starts with 2 links and each subdirectory adds one: b makes it 3, while the file
	// c adds none to its parent.
	KTEST_EXPECT_EQ(a->nlink, 3u);
	KTEST_EXPECT_EQ(c ? c->mode : 0, u16(S_IFREG | 0444));
	KTEST_EXPECT(c && c->low_ino >= 0xF0000000u && c->low_ino != b->low_ino);
	// The extra references keep both records allocated after the tree drops its own, so their
	// nlink and subdir can still be read below.
	proc_dir_entry *keep_b = b ? pde_get(b) : nullptr;
	proc_dir_entry *keep_c = c ? pde_get(c) : nullptr;

	KTEST_EXPECT_EQ(remove_proc_subtree("proc-test-a", nullptr), 0);
	KTEST_EXPECT_EQ(proc_root.nlink, root_links);
	KTEST_EXPECT(keep_c && keep_c->nlink == 0 && keep_b->nlink == 0);
	KTEST_EXPECT(keep_b && keep_b->subdir == nullptr);
	KTEST_EXPECT_EQ(remove_proc_subtree("proc-test-a", nullptr), -ENOENT);
	if (keep_c)
		pde_put(keep_c);
	if (keep_b)
		pde_put(keep_b);

	// remove_proc_entry on a directory with children takes them along.
	proc_dir_entry *d = proc_mkdir("proc-test-d", nullptr);
	proc_dir_entry *e = d ? proc_create("e", 0, d, &empty_fops) : nullptr;
	proc_dir_entry *keep_e = e ? pde_get(e) : nullptr;
	remove_proc_entry("proc-test-d", nullptr);
	KTEST_EXPECT(keep_e && keep_e->nlink == 0);
	if (keep_e)
		pde_put(keep_e);
	KTEST_EXPECT_EQ(proc_root.nlink, root_links);
}

KTEST(proc, a_listing_into_a_small_buffer_resumes_with_the_next_child)
{
	proc_dir_entry *dir = proc_mkdir("proc-test-list", nullptr);
	KTEST_ASSERT(dir != nullptr);
	const char *children[] = {"one", "two", "three"};
	for (const char *name : children)
		KTEST_EXPECT(proc_create(name, 0, dir, &empty_fops) != nullptr);
	file *f = open_in_proc("proc-test-list", O_RDONLY | O_DIRECTORY);
	KTEST_EXPECT(f != nullptr);
	if (f) {
		// Room for three takes ".", ".." and "three"; the fourth name is refused with the position
		// at 3.
		listing first = {{listing_actor, 0}, 3, 0, {}};
		KTEST_EXPECT_EQ(iterate_dir(f, &first.ctx), 0);
		KTEST_EXPECT_EQ(first.count, 3);
		KTEST_EXPECT_STREQ(first.names[0], ".");
		KTEST_EXPECT_STREQ(first.names[1], "..");
		KTEST_EXPECT_STREQ(first.names[2], "three");	// the newest first
		// This context starts at 0 again, yet the listing continues, because the position is kept
		// with the open file. Position 3 skips one child, "three", and goes on with "two".
		listing rest = {{listing_actor, 0}, 8, 0, {}};
		KTEST_EXPECT_EQ(iterate_dir(f, &rest.ctx), 0);
		KTEST_EXPECT_EQ(rest.count, 2);
		KTEST_EXPECT_STREQ(rest.names[0], "two");
		KTEST_EXPECT_STREQ(rest.names[1], "one");
		fput(f);
		fput_deferred_flush();
	}
	remove_proc_entry("proc-test-list", nullptr);
}

KTEST(proc, names_that_look_like_processes_are_allowed_outside_the_root_and_when_not_numbers)
{
	proc_dir_entry *dir = proc_mkdir("proc-test-names", nullptr);
	KTEST_ASSERT(dir != nullptr);
	char longest[256];
	memset(longest, 'n', 255);
	longest[255] = '\0';
	// "0123" has a leading zero and "12a" a letter. For "4294967295" the value after nine digits
	// is 429496729, above the 429496727 limit in proc_name_to_pid, so it is no process number.
	// "123" is one, but only the root refuses those.
	const struct {
		const char *name;
		proc_dir_entry *parent;
	} accepted[] = {
		{"0123", nullptr}, {"12a", nullptr}, {"4294967295", nullptr}, {"123", dir}, {longest, dir},
	};
	for (const auto &a : accepted) {
		proc_dir_entry *de = proc_create(a.name, 0, a.parent, &empty_fops);
		KTEST_EXPECT(de != nullptr);
		// Entries made under dir are left for the removal of dir itself, which takes its children
		// along.
		if (de && !a.parent)
			remove_proc_entry(a.name, nullptr);
	}
	KTEST_EXPECT(proc_symlink("link", dir, "target/x") != nullptr);
	remove_proc_entry("proc-test-names", nullptr);
}

// The refusals print warning reports; this suite runs only when named on the command line.
KTEST(proc_misuse, refused_names_and_duplicates_warn_and_create_nothing)
{
	if (!ktest_named_alone("proc_misuse"))
		return;
	char too_long[257];
	memset(too_long, 'n', 256);
	too_long[256] = '\0';
	// A single "0" counts as a process number, since only longer names are rejected for a leading
	// zero. The 256-character name is one over the limit, and the last case lacks its parent
	// directory.
	const struct {
		const char *name;
		const char *message;
	} refused[] = {
		{"123", "create '/proc/123' by hand"},
		{"0", "create '/proc/0' by hand"},
		{"", "name len 0"},
		{too_long, "name len 256"},
		{"no-such-dir/f", "name 'no-such-dir/f'"},
	};
	for (const auto &r : refused) {
		// Taken anew before each call, so a message printed for an earlier case cannot satisfy
		// this one.
		u32 mark = ktest_log_mark();
		KTEST_EXPECT(proc_create(r.name, 0, nullptr, &empty_fops) == nullptr);
		KTEST_EXPECT(ktest_logged_since(mark, r.message));
	}
	proc_dir_entry *first = proc_create("proc-test-dup", 0, nullptr, &empty_fops);
	KTEST_EXPECT(first != nullptr);
	u32 mark = ktest_log_mark();
	KTEST_EXPECT(proc_create("proc-test-dup", 0, nullptr, &empty_fops) == nullptr);
	KTEST_EXPECT(ktest_logged_since(mark, "proc_dir_entry '/proc/proc-test-dup' already registered"));
	remove_proc_entry("proc-test-dup", nullptr);
	mark = ktest_log_mark();
	remove_proc_entry("proc-test-dup", nullptr);
	KTEST_EXPECT(ktest_logged_since(mark, "name 'proc-test-dup'"));
	// 040000 is the directory type; proc_create accepts regular files only, and directories come
	// from proc_mkdir.
	KTEST_EXPECT(proc_create("x", 040000, nullptr, &empty_fops) == nullptr);
}

} // namespace kernel
