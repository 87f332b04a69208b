// In-kernel cases of the per-CPU reference counts and tags: the reference operations of a
// count in atomic mode with the processor's own atomics and interrupt masking, and the
// set-up paths, which must either give the documented start state or fail cleanly while the
// kernel has no per-CPU or page allocator.
#include <uapi/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/percpu/percpu_ida.h>
#include <kernel/mm/percpu/percpu_refcount.h>
#include <kernel/sched/sched_sleep.h>

namespace kernel {
namespace {

int releases;

void
count_release(percpu_ref *)
{
	releases++;
}

} // namespace
} // namespace kernel

using namespace kernel;

KTEST(percpu, atomic_mode_put_releases_on_the_last_reference)
{
	percpu_ref ref{};
	ref.percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD;
	ref.release = count_release;
	atomic_set(&ref.count, 1);
	releases = 0;
	bool irqs_were_on = !irqs_disabled();

	percpu_ref_get(&ref);
	KTEST_EXPECT_EQ(atomic_read(&ref.count), 2);
	percpu_ref_put(&ref);
	KTEST_EXPECT_EQ(releases, 0);
	percpu_ref_put(&ref);
	KTEST_EXPECT_EQ(releases, 1);
	KTEST_EXPECT_EQ(atomic_read(&ref.count), 0);
	KTEST_EXPECT_EQ(!irqs_disabled(), irqs_were_on);
}

KTEST(percpu, ref_init_gives_the_start_state_or_no_memory)
{
	static const struct {
		unsigned int flags;
		u32 count;
		unsigned long mode;
	} cases[] = {
		{0, 0x80000001u, 0},
		{PERCPU_REF_INIT_ATOMIC, 1, __PERCPU_REF_ATOMIC},
		{PERCPU_REF_INIT_DEAD, 0, __PERCPU_REF_ATOMIC_DEAD},
	};
	for (const auto &c : cases) {
		percpu_ref ref;
		int err = percpu_ref_init(&ref, count_release, c.flags, GFP_KERNEL);
		if (err) {
			KTEST_EXPECT_EQ(err, -ENOMEM);
		} else {
			KTEST_EXPECT_EQ(static_cast<u32>(atomic_read(&ref.count)), c.count);
			KTEST_EXPECT_EQ(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, c.mode);
		}
		// Exit is safe on both paths and leaves no counter behind.
		percpu_ref_exit(&ref);
		KTEST_EXPECT_EQ(ref.percpu_count_ptr, __PERCPU_REF_ATOMIC_DEAD);
	}
}

KTEST(percpu, ida_init_checks_its_sizes_before_allocating)
{
	static const struct {
		unsigned long nr_tags, max_size, batch_size;
	} invalid[] = {
		{(1ul << 31) + 1, 4, 2},	// tags do not fit the signed results
		{10, 0, 0},			// no cache
		{10, 4, 0},			// a full cache would give nothing back
		{10, 2, 4},			// a batch would not fit the cache
	};
	for (const auto &c : invalid) {
		percpu_ida pool;
		KTEST_EXPECT_EQ(__percpu_ida_init(&pool, c.nr_tags, c.max_size, c.batch_size),
				-EINVAL);
		KTEST_EXPECT(pool.freelist == nullptr && pool.tag_cpu == nullptr);
	}
}

KTEST(percpu, ida_first_tag_comes_from_the_end_or_no_memory)
{
	percpu_ida pool;
	int err = __percpu_ida_init(&pool, 10, 4, 2);
	if (err) {
		KTEST_EXPECT_EQ(err, -ENOMEM);
		KTEST_EXPECT(pool.freelist == nullptr && pool.tag_cpu == nullptr);
		return;
	}
	KTEST_EXPECT_EQ(percpu_ida_alloc(&pool, TASK_RUNNING), 9);
	KTEST_EXPECT_EQ(percpu_ida_free_tags(&pool, 0), 1u);
	KTEST_EXPECT_EQ(percpu_ida_free_tags(&pool, NR_CPUS), 8u);
	percpu_ida_free(&pool, 9);
	percpu_ida_destroy(&pool);
}
