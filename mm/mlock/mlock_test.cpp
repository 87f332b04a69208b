// Memory locking on address spaces the tests build: how mlock and munlock cut, merge and
// count areas (which user space sees only indirectly), and the charge of locked shared
// memory, which no system call reaches yet.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/pte.h>
#include <kernel/sched/sched.h>
#include <ktest/test_address_space.h>
#include <uapi/resource.h>

namespace kernel {

namespace {

constexpr u32 base = 0x10000000;

u32
areas_in(test_address_space &s, u32 start, u32 end)
{
	u32 n = 0;
	for (vm_area_struct *a = s.at(start); a && a->start < end; a = a->next)
		n++;
	return n;
}

// Runs fn without any capability and with the given memory-lock limit in bytes.
template <typename Fn>
void
as_unprivileged(u32 memlock_limit, Fn fn)
{
	task_struct *self = get_current();
	cred *plain = prepare_creds();
	if (!plain)
		return;
	plain->caps_effective = {};
	plain->caps_permitted = {};
	const cred *saved_objective = self->objective_cred;
	const cred *saved_subjective = self->subjective_cred;
	const task_rlimit saved_limit = self->rlim[RLIMIT_MEMLOCK];
	self->objective_cred = self->subjective_cred = plain;
	self->rlim[RLIMIT_MEMLOCK] = {memlock_limit, memlock_limit};
	fn();
	self->objective_cred = saved_objective;
	self->subjective_cred = saved_subjective;
	self->rlim[RLIMIT_MEMLOCK] = saved_limit;
	put_cred(plain);
}

} // namespace

KTEST(mlock, a_hole_stops_the_lock_after_the_areas_before_it)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x3000), long(base));
	KTEST_EXPECT_EQ(s.map(base + 0x4000, 0x2000), long(base + 0x4000));
	KTEST_EXPECT_EQ(mlock_system_call(base + 0x1000, 0x5000), -ENOMEM);
	// The first area is cut at the start of the range; its upper part is locked and counted.
	KTEST_EXPECT(!(s.at(base)->vm_flags & VMA_LOCKED));
	KTEST_EXPECT_EQ(s.at(base)->end, base + 0x1000);
	KTEST_EXPECT(s.at(base + 0x1000)->vm_flags & VMA_LOCKED);
	KTEST_EXPECT(!(s.at(base + 0x4000)->vm_flags & VMA_LOCKED));
	KTEST_EXPECT_EQ(s.mm->locked_pages, 2u);
	// Unlocking the whole locked part merges the first area back into one.
	KTEST_EXPECT_EQ(munlock_system_call(base + 0x1000, 0x2000), 0);
	KTEST_EXPECT_EQ(areas_in(s, base, base + 0x3000), 1u);
	KTEST_EXPECT_EQ(s.mm->locked_pages, 0u);
}

KTEST(mlock, munlock_of_a_middle_part_splits_and_returns_only_its_pages)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x4000), long(base));
	const long mlocked_before = global_page_state(NR_MLOCK);
	KTEST_EXPECT_EQ(mlock_system_call(base, 0x4000), 0);
	KTEST_EXPECT_EQ(global_page_state(NR_MLOCK) - mlocked_before, 4l);
	KTEST_EXPECT(pte_present(s.entry(base + 0x3000)));
	KTEST_EXPECT_EQ(munlock_system_call(base + 0x1000, 0x2000), 0);
	KTEST_EXPECT_EQ(areas_in(s, base, base + 0x4000), 3u);
	KTEST_EXPECT_EQ(s.mm->locked_pages, 2u);
	KTEST_EXPECT_EQ(global_page_state(NR_MLOCK) - mlocked_before, 2l);
	// munlockall clears the rest and the areas are one again.
	KTEST_EXPECT_EQ(munlockall_system_call(), 0);
	KTEST_EXPECT_EQ(areas_in(s, base, base + 0x4000), 1u);
	KTEST_EXPECT_EQ(global_page_state(NR_MLOCK), mlocked_before);
}

KTEST(mlock, an_area_without_access_is_locked_and_counted_but_not_populated)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x2000, 0), long(base));
	KTEST_EXPECT_EQ(mlock_system_call(base, 0x2000), -ENOMEM);
	KTEST_EXPECT(s.at(base)->vm_flags & VMA_LOCKED);
	KTEST_EXPECT_EQ(s.mm->locked_pages, 2u);
	KTEST_EXPECT(!pte_present(s.entry(base)));
	// mlockall ignores the failure.
	KTEST_EXPECT_EQ(mlockall_system_call(MCL_CURRENT), 0);
	KTEST_EXPECT_EQ(munlockall_system_call(), 0);
	KTEST_EXPECT_EQ(s.mm->locked_pages, 0u);
}

KTEST(mlock, locked_shared_memory_is_charged_within_the_limit)
{
	uid_account *user = alloc_uid_account(4242);
	KTEST_ASSERT(user);
	const int refs = atomic_read(&user->ref_count);
	as_unprivileged(0x3000, [&] {
		// 0x2001 bytes are three pages; one byte more than that is a fourth.
		KTEST_EXPECT(user_shm_lock_account(0x2001, user));
		KTEST_EXPECT_EQ(user->locked_shm, 3ul);
		KTEST_EXPECT_EQ(atomic_read(&user->ref_count), refs + 1);
		KTEST_EXPECT(!user_shm_lock_account(1, user));
		KTEST_EXPECT_EQ(user->locked_shm, 3ul);
		user_shm_unlock_account(0x2001, user);
		KTEST_EXPECT_EQ(user->locked_shm, 0ul);
		KTEST_EXPECT_EQ(atomic_read(&user->ref_count), refs);
	});
	as_unprivileged(RLIM_INFINITY, [&] {
		KTEST_EXPECT(user_shm_lock_account(0x100000, user));
		user_shm_unlock_account(0x100000, user);
	});
	// The IPC-lock capability passes any limit.
	const task_rlimit saved = get_current()->rlim[RLIMIT_MEMLOCK];
	get_current()->rlim[RLIMIT_MEMLOCK] = {0, 0};
	KTEST_EXPECT(user_shm_lock_account(0x1000, user));
	user_shm_unlock_account(0x1000, user);
	get_current()->rlim[RLIMIT_MEMLOCK] = saved;
	KTEST_EXPECT_EQ(user->locked_shm, 0ul);
	put_uid_account(user);
}

KTEST(mlock, an_unprivileged_caller_is_held_to_its_limit)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x4000), long(base));
	as_unprivileged(0, [&] {
		KTEST_EXPECT_EQ(mlock_system_call(base, 0x1000), -EPERM);
		KTEST_EXPECT_EQ(mlockall_system_call(MCL_FUTURE), -EPERM);
	});
	as_unprivileged(0x2000, [&] {
		KTEST_EXPECT_EQ(mlock_system_call(base, 0x2000), 0);
		KTEST_EXPECT_EQ(mlock_system_call(base + 0x2000, 0x1000), -ENOMEM);
		// Pages already locked count again: the limit is on the request plus the total.
		KTEST_EXPECT_EQ(mlock_system_call(base, 0x1000), -ENOMEM);
		KTEST_EXPECT_EQ(mlockall_system_call(MCL_CURRENT), -ENOMEM);
		KTEST_EXPECT_EQ(munlock_system_call(base, 0x2000), 0);
	});
	KTEST_EXPECT_EQ(s.mm->locked_pages, 0u);
}

} // namespace kernel
