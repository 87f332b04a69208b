// Per-CPU reference counts and tags: the per-CPU fast mode, the switch to the shared count
// one grace period after a kill and the release on the last put, confirmation, misuse
// warnings that leave the count intact; tag refills, exhaustion, the overflow of a full
// cache and sleeping allocators.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <kernel/mm/percpu/percpu_ida.h>
#include <kernel/mm/percpu/percpu_refcount.h>

#include "host_doubles.h"

namespace {

// The kernel's error numbers (kept out of the host's errno macros).
constexpr int enomem = -12;
constexpr int einval = -22;
constexpr int enospc = -28;
constexpr int erestartsys = -512;
constexpr kernel::u32 bias = 0x80000000u;

int releases;
std::vector<std::string> events;

void
record_release(kernel::percpu_ref *)
{
	releases++;
	events.push_back("release");
}

void
record_confirm(kernel::percpu_ref *ref)
{
	events.push_back(ref->percpu_count_ptr & kernel::__PERCPU_REF_ATOMIC ? "confirm atomic"
									      : "confirm percpu");
}

class PercpuTest : public ::testing::Test {
protected:
	void
	SetUp() override
	{
		host_double::reset();
		host_double::live_page_allocations = 0;
		host_double::wake_up_calls = 0;
		host_double::signal_is_pending = false;
		host_double::fatal_signal_is_pending = false;
		releases = 0;
		events.clear();
	}

	void
	TearDown() override
	{
		host_double::rcu_barrier();
		EXPECT_EQ(host_double::live_allocations, 0);
		EXPECT_EQ(host_double::live_page_allocations, 0);
	}

	static kernel::u32
	shared(kernel::percpu_ref *ref)
	{
		return static_cast<kernel::u32>(kernel::atomic_read(&ref->count));
	}

	static kernel::u32
	counter(kernel::percpu_ref *ref)
	{
		return *reinterpret_cast<kernel::u32 *>(ref->percpu_count_ptr &
							~kernel::__PERCPU_REF_ATOMIC_DEAD);
	}

	static unsigned long
	mode(kernel::percpu_ref *ref)
	{
		return ref->percpu_count_ptr & kernel::__PERCPU_REF_ATOMIC_DEAD;
	}
};

TEST_F(PercpuTest, InitGivesTheStartStateAndExitFreesTheCounter)
{
	struct {
		unsigned flags;
		kernel::u32 count;
		unsigned long mode;
		bool force_atomic;
	} cases[] = {
		{0, bias + 1, 0, false},
		{kernel::PERCPU_REF_INIT_ATOMIC, 1, kernel::__PERCPU_REF_ATOMIC, true},
		{kernel::PERCPU_REF_INIT_DEAD, 0, kernel::__PERCPU_REF_ATOMIC_DEAD, false},
		{3, 0, kernel::__PERCPU_REF_ATOMIC_DEAD, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.flags);
		kernel::percpu_ref ref;
		std::memset(&ref, 0x5a, sizeof(ref));	// callers need not clear the record
		ASSERT_EQ(kernel::percpu_ref_init(&ref, record_release, c.flags,
						  kernel::GFP_KERNEL), 0);
		EXPECT_EQ(host_double::last_alloc_size, 4u);
		EXPECT_EQ(shared(&ref), c.count);
		EXPECT_EQ(mode(&ref), c.mode);
		EXPECT_EQ(counter(&ref), 0u);
		EXPECT_EQ(ref.force_atomic, c.force_atomic);
		EXPECT_EQ(ref.confirm_switch, nullptr);
		kernel::percpu_ref_exit(&ref);
		EXPECT_EQ(ref.percpu_count_ptr, kernel::__PERCPU_REF_ATOMIC_DEAD);
		EXPECT_EQ(host_double::live_allocations, 0);
	}

	kernel::percpu_ref ref;
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::percpu_ref_init(&ref, record_release, 0, kernel::GFP_KERNEL), enomem);
	kernel::percpu_ref_exit(&ref);	// harmless on the error path
	EXPECT_EQ(releases, 0);
}

TEST_F(PercpuTest, KillSwitchesToTheSharedCountAfterAGracePeriod)
{
	kernel::percpu_ref ref;
	ASSERT_EQ(kernel::percpu_ref_init(&ref, record_release, 0, kernel::GFP_KERNEL), 0);

	// Fast mode: only this CPU's counter moves.
	for (int i = 0; i < 3; i++)
		kernel::percpu_ref_get(&ref);
	kernel::percpu_ref_put(&ref);
	EXPECT_EQ(counter(&ref), 2u);
	EXPECT_EQ(shared(&ref), bias + 1);

	kernel::percpu_ref_kill(&ref);
	EXPECT_EQ(mode(&ref), kernel::__PERCPU_REF_ATOMIC_DEAD);
	EXPECT_EQ(host_double::rcu_pending(), 1u);
	// A put during the grace period goes to the shared count, which the bias keeps off 0.
	kernel::percpu_ref_put(&ref);
	EXPECT_EQ(counter(&ref), 2u);
	EXPECT_EQ(releases, 0);

	host_double::rcu_barrier();
	EXPECT_EQ(shared(&ref), 1u);	// 2 gets − 1 put; the first reference went with the kill
	EXPECT_EQ(releases, 0);
	kernel::percpu_ref_get(&ref);
	kernel::percpu_ref_put(&ref);
	kernel::percpu_ref_put(&ref);
	EXPECT_EQ(releases, 1);
	EXPECT_EQ(shared(&ref), 0u);
	EXPECT_TRUE(host_double::warnings.empty());
	kernel::percpu_ref_exit(&ref);
}

TEST_F(PercpuTest, KillOfTheLastReferenceReleasesOnceAfterConfirming)
{
	kernel::percpu_ref ref;
	ASSERT_EQ(kernel::percpu_ref_init(&ref, record_release, 0, kernel::GFP_KERNEL), 0);
	kernel::percpu_ref_kill_and_confirm(&ref, record_confirm);
	EXPECT_TRUE(events.empty());	// neither before the grace period
	host_double::rcu_barrier();
	EXPECT_EQ(events, (std::vector<std::string>{"confirm atomic", "release"}));
	EXPECT_EQ(shared(&ref), 0u);
	EXPECT_EQ(ref.confirm_switch, nullptr);
	kernel::percpu_ref_exit(&ref);
}

TEST_F(PercpuTest, AnAtomicCountStillConfirmsTheKillAfterAGracePeriod)
{
	kernel::percpu_ref ref;
	ASSERT_EQ(kernel::percpu_ref_init(&ref, record_release, kernel::PERCPU_REF_INIT_ATOMIC,
					  kernel::GFP_KERNEL), 0);
	kernel::percpu_ref_get(&ref);
	EXPECT_EQ(shared(&ref), 2u);
	kernel::percpu_ref_kill_and_confirm(&ref, record_confirm);
	EXPECT_TRUE(events.empty());
	host_double::rcu_barrier();
	EXPECT_EQ(events, (std::vector<std::string>{"confirm atomic"}));
	kernel::percpu_ref_put(&ref);
	EXPECT_EQ(events.back(), "release");
	kernel::percpu_ref_exit(&ref);
}

TEST_F(PercpuTest, SecondKillWarnsOnceAndTakesNoReferenceOfAnotherHolder)
{
	kernel::percpu_ref ref;
	ASSERT_EQ(kernel::percpu_ref_init(&ref, record_release, 0, kernel::GFP_KERNEL), 0);
	kernel::percpu_ref_get(&ref);	// another holder
	kernel::percpu_ref_kill(&ref);
	kernel::percpu_ref_kill(&ref);
	kernel::percpu_ref_kill(&ref);
	ASSERT_EQ(host_double::warnings.size(), 1u);
	EXPECT_EQ(host_double::warnings[0].rfind("mm/percpu/percpu_refcount: "
					  "percpu_ref_kill_and_confirm called more than once on ", 0), 0u)
		<< host_double::warnings[0];
	host_double::rcu_barrier();
	EXPECT_EQ(releases, 0);
	kernel::percpu_ref_put(&ref);
	EXPECT_EQ(releases, 1);
	kernel::percpu_ref_exit(&ref);
}

TEST_F(PercpuTest, ReinitBringsAReleasedCountBackToPercpuMode)
{
	kernel::percpu_ref ref;
	ASSERT_EQ(kernel::percpu_ref_init(&ref, record_release, kernel::PERCPU_REF_INIT_DEAD,
					  kernel::GFP_KERNEL), 0);
	for (int round = 1; round <= 2; round++) {
		kernel::percpu_ref_reinit(&ref);
		EXPECT_EQ(mode(&ref), 0u);
		EXPECT_EQ(shared(&ref), bias + 1);
		kernel::percpu_ref_get(&ref);
		kernel::percpu_ref_put(&ref);
		kernel::percpu_ref_kill(&ref);
		host_double::rcu_barrier();
		EXPECT_EQ(releases, round);
	}
	EXPECT_TRUE(host_double::warnings.empty());
	kernel::percpu_ref_exit(&ref);
}

TEST_F(PercpuTest, ForcedAtomicCountTurnsPercpuOnlyWhenAllowed)
{
	kernel::percpu_ref ref;
	ASSERT_EQ(kernel::percpu_ref_init(&ref, record_release, kernel::PERCPU_REF_INIT_ATOMIC,
					  kernel::GFP_KERNEL), 0);
	kernel::percpu_ref_get(&ref);
	kernel::percpu_ref_allow_percpu(&ref);
	EXPECT_EQ(mode(&ref), 0u);
	EXPECT_EQ(shared(&ref), bias + 2);	// both references kept
	kernel::percpu_ref_put(&ref);
	EXPECT_EQ(counter(&ref), 0xffffffffu);
	kernel::percpu_ref_kill(&ref);
	host_double::rcu_barrier();
	EXPECT_EQ(releases, 1);
	EXPECT_TRUE(host_double::warnings.empty());
	kernel::percpu_ref_exit(&ref);
}

TEST_F(PercpuTest, MisusedReinitWarnsAndWaitsForTheSwitchInProgress)
{
	kernel::percpu_ref ref;
	ASSERT_EQ(kernel::percpu_ref_init(&ref, record_release, 0, kernel::GFP_KERNEL), 0);
	kernel::percpu_ref_get(&ref);
	kernel::percpu_ref_kill(&ref);
	int schedules = 0;
	host_double::on_schedule = [&] {
		schedules++;
		host_double::rcu_barrier();	// the grace period ends while the caller sleeps
	};
	kernel::percpu_ref_reinit(&ref);
	EXPECT_EQ(schedules, 1);
	EXPECT_EQ(host_double::warnings.size(), 1u);
	// Folded once, then back in per-CPU mode: the other holder and the new first reference.
	EXPECT_EQ(mode(&ref), 0u);
	EXPECT_EQ(shared(&ref), bias + 2);
	EXPECT_EQ(counter(&ref), 0u);
	kernel::percpu_ref_put(&ref);
	kernel::percpu_ref_kill(&ref);
	host_double::rcu_barrier();
	EXPECT_EQ(releases, 1);
	EXPECT_EQ(host_double::warnings.size(), 1u);	// the fold found a positive count
	kernel::percpu_ref_exit(&ref);
}

class PercpuIdaTest : public PercpuTest {
protected:
	void
	SetUp() override
	{
		PercpuTest::SetUp();
		ASSERT_EQ(kernel::__percpu_ida_init(&pool, 10, 4, 2), 0);
	}

	void
	TearDown() override
	{
		kernel::percpu_ida_destroy(&pool);
		PercpuTest::TearDown();
	}

	std::vector<unsigned> free_tags() { return walk(-1); }

	// The free tags in walk order; stops after the one given.
	std::vector<unsigned>
	walk(int stop_after, int *result = nullptr)
	{
		struct state {
			std::vector<unsigned> seen;
			int stop_after;
		} s{{}, stop_after};
		int r = kernel::percpu_ida_for_each_free(
			&pool,
			[](unsigned tag, void *data) {
				auto *st = static_cast<state *>(data);
				st->seen.push_back(tag);
				return int(tag) == st->stop_after ? 7 : 0;
			},
			&s);
		if (result)
			*result = r;
		return s.seen;
	}

	kernel::percpu_ida pool;
};

TEST_F(PercpuIdaTest, TagsComeInBatchesFromTheEndOfTheGlobalList)
{
	EXPECT_EQ(host_double::last_page_order, 0u);
	EXPECT_EQ(kernel::percpu_ida_alloc(&pool, kernel::TASK_RUNNING), 9);
	EXPECT_EQ(kernel::percpu_ida_free_tags(&pool, 0), 1u);
	EXPECT_EQ(kernel::percpu_ida_free_tags(&pool, kernel::NR_CPUS), 8u);
	EXPECT_EQ(kernel::percpu_ida_alloc(&pool, kernel::TASK_RUNNING), 8);
	EXPECT_EQ(kernel::percpu_ida_alloc(&pool, kernel::TASK_RUNNING), 7);
	EXPECT_EQ(free_tags(), (std::vector<unsigned>{6, 0, 1, 2, 3, 4, 5}));
}

TEST_F(PercpuIdaTest, ExhaustedPoolFailsWithoutSleepingWhenToldNotTo)
{
	std::set<int> tags;
	for (int i = 0; i < 10; i++)
		tags.insert(kernel::percpu_ida_alloc(&pool, kernel::TASK_RUNNING));
	EXPECT_EQ(tags, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
	// host_double::on_schedule is unset: a sleep would end the test.
	EXPECT_EQ(kernel::percpu_ida_alloc(&pool, kernel::TASK_RUNNING), enospc);
	EXPECT_TRUE(free_tags().empty());
	for (int tag : tags)
		kernel::percpu_ida_free(&pool, tag);
	EXPECT_EQ(free_tags().size(), 10u);
}

TEST_F(PercpuIdaTest, AFullCacheGivesTheLatestFreedTagsBack)
{
	for (int expect : {9, 8, 7, 6})
		ASSERT_EQ(kernel::percpu_ida_alloc(&pool, kernel::TASK_RUNNING), expect);
	kernel::percpu_ida_free(&pool, 9);
	EXPECT_EQ(host_double::wake_up_calls, 1);	// the first tag in an empty cache
	kernel::percpu_ida_free(&pool, 8);
	kernel::percpu_ida_free(&pool, 7);
	EXPECT_EQ(host_double::wake_up_calls, 1);
	kernel::percpu_ida_free(&pool, 6);
	EXPECT_EQ(host_double::wake_up_calls, 2);
	EXPECT_EQ(kernel::percpu_ida_free_tags(&pool, 0), 2u);
	EXPECT_EQ(free_tags(), (std::vector<unsigned>{9, 8, 0, 1, 2, 3, 4, 5, 7, 6}));

	int result = 0;
	EXPECT_EQ(walk(0, &result), (std::vector<unsigned>{9, 8, 0}));
	EXPECT_EQ(result, 7);
}

TEST_F(PercpuIdaTest, SleepingAllocatorGetsTheNextFreedTagOrTheSignal)
{
	struct {
		long state;
		bool signal, fatal;
		int expect;
	} cases[] = {
		{kernel::TASK_UNINTERRUPTIBLE, true, true, 3},
		{kernel::TASK_KILLABLE, true, false, 3},
		{kernel::TASK_KILLABLE, true, true, erestartsys},
		{kernel::TASK_INTERRUPTIBLE, true, false, erestartsys},
	};
	for (int i = 0; i < 10; i++)
		kernel::percpu_ida_alloc(&pool, kernel::TASK_RUNNING);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.state);
		host_double::signal_is_pending = c.signal;
		host_double::fatal_signal_is_pending = c.fatal;
		int schedules = 0;
		host_double::on_schedule = [&] {
			schedules++;
			EXPECT_EQ(host_double::task_state, c.state);
			EXPECT_TRUE(kernel::waitqueue_active(&pool.wait));
			kernel::percpu_ida_free(&pool, 3);	// as an interrupt would
		};
		EXPECT_EQ(kernel::percpu_ida_alloc(&pool, c.state), c.expect);
		EXPECT_EQ(schedules, c.expect == 3 ? 1 : 0);
		EXPECT_FALSE(kernel::waitqueue_active(&pool.wait));
		EXPECT_EQ(host_double::task_state, kernel::TASK_RUNNING);
		host_double::on_schedule = nullptr;
	}
}

TEST_F(PercpuTest, IdaInitRejectsBadSizesAndUndoesAFailedAllocation)
{
	kernel::percpu_ida pool;
	EXPECT_EQ(kernel::__percpu_ida_init(&pool, (1ul << 31) + 1, 4, 2), einval);
	ASSERT_EQ(host_double::log.size(), 1u);
	EXPECT_EQ(host_double::log[0], "\0013percpu_ida_init(): nr_tags too large\n");
	for (auto sizes : {std::pair{0ul, 0ul}, {4ul, 0ul}, {2ul, 4ul}})
		EXPECT_EQ(kernel::__percpu_ida_init(&pool, 10, sizes.first, sizes.second), einval);

	for (int fail_after : {0, 1}) {	// the global list, then the caches
		host_double::fail_alloc_after = fail_after;
		EXPECT_EQ(kernel::__percpu_ida_init(&pool, 2000, 4, 2), enomem);
		EXPECT_EQ(host_double::live_page_allocations, 0);
		EXPECT_EQ(host_double::live_allocations, 0);
	}
	host_double::fail_alloc_after = -1;
	ASSERT_EQ(kernel::__percpu_ida_init(&pool, 2000, 4, 2), 0);
	EXPECT_EQ(host_double::last_page_order, 1u);	// 8000 bytes
	EXPECT_EQ(host_double::last_alloc_size, 4u + 4 * 4);
	kernel::percpu_ida_destroy(&pool);
}

TEST_F(PercpuIdaTest, FreeingATagOutsideThePoolStops)
{
	EXPECT_DEATH(kernel::percpu_ida_free(&pool, 10), "");
}

} // namespace
