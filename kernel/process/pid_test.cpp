// The pid number allocator on a namespace of its own (so the system's numbers are left
// alone), and the lookups on the live initial namespace.
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <lib/string.h>

namespace kernel {

namespace {

// A namespace whose bitmap page the test owns; number 0 is in use as at boot.
struct pid_ns_fixture {
	pid_namespace ns{};

	pid_ns_fixture()
	{
		atomic_set(&ns.maps[0].free_count, int(PID_BITS_PER_PAGE) - 1);
		ns.maps[0].page = reinterpret_cast<u32 *>(get_zeroed_page(GFP_KERNEL));
		ns.maps[0].page[0] = 1;
	}
	~pid_ns_fixture() { free_page(reinterpret_cast<unsigned long>(ns.maps[0].page)); }

	void
	use_range(int from, int to)
	{
		for (int nr = from; nr < to; nr++)
			ns.maps[0].page[nr / 32] |= 1u << (nr % 32);
		atomic_set(&ns.maps[0].free_count,
			   atomic_read(&ns.maps[0].free_count) - (to - from));
	}
};

} // namespace

KTEST(pid, numbers_count_up_then_wrap_to_300)
{
	pid_ns_fixture f;
	KTEST_EXPECT_EQ(pid_number_alloc(&f.ns), 1);
	KTEST_EXPECT_EQ(pid_number_alloc(&f.ns), 2);
	KTEST_EXPECT_EQ(pid_number_alloc(&f.ns), 3);
	KTEST_EXPECT_EQ(f.ns.last_pid_nr, 3);

	// After the top the search restarts at 300, never below; used numbers are skipped
	// and a freed one comes back.
	f.ns.last_pid_nr = pid_max - 1;
	KTEST_EXPECT_EQ(pid_number_alloc(&f.ns), 300);
	f.use_range(301, 310);
	f.ns.last_pid_nr = pid_max - 1;
	KTEST_EXPECT_EQ(pid_number_alloc(&f.ns), 310);
	pid_number_free(&f.ns, 305);
	f.ns.last_pid_nr = 304;
	KTEST_EXPECT_EQ(pid_number_alloc(&f.ns), 305);
}

KTEST(pid, a_full_map_fails_without_looping)
{
	pid_ns_fixture f;
	f.use_range(1, pid_max);
	const int lasts[] = {PID_WRAP_START, pid_max - 1, 1000};
	for (int last : lasts) {
		f.ns.last_pid_nr = last;
		KTEST_EXPECT_EQ(pid_number_alloc(&f.ns), -1);
	}
	// Below 300 nothing is handed out after a wrap even when free.
	pid_number_free(&f.ns, 7);
	f.ns.last_pid_nr = pid_max - 1;
	KTEST_EXPECT_EQ(pid_number_alloc(&f.ns), -1);
	pid_number_free(&f.ns, 20000);
	f.ns.last_pid_nr = PID_WRAP_START;
	KTEST_EXPECT_EQ(pid_number_alloc(&f.ns), 20000);
}

KTEST(pid, lookups_resolve_in_their_namespace)
{
	// The running task (process 1 or later) is found by its own number.
	task_struct *self = get_current();
	pid *own = self->pid_links[PIDTYPE_PID].id;
	const int nr = pid_vnr(own);
	KTEST_EXPECT(nr > 0);
	KTEST_EXPECT(find_vpid(nr) == own);
	KTEST_EXPECT(task_lookup_by_local_pid(nr) == self);
	KTEST_EXPECT_EQ(task_pid_vnr(self), nr);
	KTEST_EXPECT_EQ(int(self->pid_nr), nr);

	// A namespace deeper than the record's level has no number for it.
	pid_namespace deeper{};
	deeper.level = 1;
	KTEST_EXPECT_EQ(pid_nr_ns(own, &deeper), 0);
	KTEST_EXPECT_EQ(pid_nr_ns(nullptr, &initial_pid_ns), 0);
	KTEST_EXPECT(pid_task(nullptr, PIDTYPE_PID) == nullptr);

	// The lowest used number is 1 (process 0's pid is not hashed); gaps are skipped.
	KTEST_EXPECT(find_next_pid(0, &initial_pid_ns) == find_vpid(1));
	pid *next = find_next_pid(nr + 1, &initial_pid_ns);
	KTEST_EXPECT(!next || pid_vnr(next) > nr);
}

KTEST(pid, a_released_pid_is_no_longer_found)
{
	pid *p = pid_alloc(&initial_pid_ns);
	KTEST_ASSERT(p != nullptr);
	const int nr = pid_vnr(p);
	KTEST_EXPECT(find_vpid(nr) == p);
	KTEST_EXPECT(pid_task(p, PIDTYPE_PID) == nullptr);
	get_pid(p);		// a holder keeps the record past the release
	pid_release(p);
	KTEST_EXPECT(find_vpid(nr) == nullptr);
	KTEST_EXPECT_EQ(pid_nr_ns(p, &initial_pid_ns), nr);
	put_pid(p);
}

} // namespace kernel
