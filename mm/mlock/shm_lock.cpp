// The charge of locked shared memory: segments locked in memory count against their owner's
// memory-lock limit on the owner's account, which the charge keeps alive.
//
// Locks: shm_lock_mutex serialises the test against the limit with the charge.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mlock.h>
#include <kernel/sched/sched.h>
#include <uapi/capability.h>
#include <uapi/resource.h>

namespace kernel {

namespace {

mutex shm_lock_mutex = MUTEX_INITIALIZER(shm_lock_mutex);

unsigned long
whole_pages(u32 size)
{
	return (u64(size) + 0xfff) >> 12;
}

} // namespace

bool
user_shm_lock_account(u32 size, uid_account *user)
{
	const unsigned long pages = whole_pages(size);
	const u32 limit = current_rlimit(RLIMIT_MEMLOCK);
	mutex_guard guard(&shm_lock_mutex);
	if (limit != RLIM_INFINITY && u64(user->locked_shm) + pages > limit >> 12 &&
	    !capable(CAP_IPC_LOCK))
		return false;
	(void)get_uid_account(user);
	user->locked_shm += pages;
	return true;
}

void
user_shm_unlock_account(u32 size, uid_account *user)
{
	{
		mutex_guard guard(&shm_lock_mutex);
		user->locked_shm -= whole_pages(size);
	}
	put_uid_account(user);
}

} // namespace kernel
