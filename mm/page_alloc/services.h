// Services of other subsystems that the page allocator calls while those subsystems may not
// be linked into the kernel yet. Each is referenced weakly; until its owner links the
// definition the reference is null and the wrappers below say what the allocator does
// without it. Reclaim that does not exist frees nothing, so an allocation that needs it
// fails in the ordinary way.
#pragma once

#include <kernel/jiffies.h>
#include <kernel/mmzone.h>
#include <kernel/printk.h>
#include <kernel/sched.h>
#include <kernel/slab.h>
#include <kernel/task_ident.h>
#include <kernel/types.h>

namespace kernel {

// Reclaim thread, direct reclaim, OOM killer, congestion waits, dirty limits.
[[gnu::weak]] void kswapd_wake(zone *z, unsigned order, int classzone_idx);
[[gnu::weak]] unsigned long reclaim_direct(zonelist *zl, unsigned order, gfp_t gfp_mask,
					   const void *nodemask);
[[gnu::weak]] bool oom_zones_lock_try(zonelist *zl, gfp_t gfp_mask);
[[gnu::weak]] void oom_zones_unlock(zonelist *zl, gfp_t gfp_mask);
[[gnu::weak]] void oom_select_and_kill(zonelist *zl, gfp_t gfp_mask, unsigned order,
				       const void *nodemask, bool force);
[[gnu::weak]] long wait_iff_congested(zone *z, int sync, long timeout);
[[gnu::weak]] bool zone_dirty_within_limit(zone *z);
// The memory report of a failure.
[[gnu::weak]] void mem_info_show(unsigned filter);
// Reports.
[[gnu::weak]] void dump_stack();
[[gnu::weak]] void modules_list_print();
[[gnu::weak]] const char *task_comm(task_struct *task);
[[gnu::weak]] extern volatile unsigned long jiffies;
[[gnu::weak]] int _cond_resched();

inline unsigned long
jiffies_now()
{
	return &jiffies ? jiffies : 0;
}

inline const char *
current_comm()
{
	task_struct *task = get_current();
	return task && task_comm ? task_comm(task) : "swapper";
}

// Task flags the allocator reads: memory-allocator (0x800), no I/O during allocation
// (0x80000), dumping core (0x200). Until the scheduler gives tasks a record of flags no task
// carries any of them.
constexpr unsigned PF_DUMPCORE = 0x200;
constexpr unsigned PF_MEMALLOC = 0x800;
constexpr unsigned PF_MEMALLOC_NOIO = 0x80000;

inline unsigned
current_task_flags()
{
	return 0;
}

inline bool
current_is_memory_victim()
{
	return false;
}

inline bool
current_is_realtime()
{
	return false;
}

inline void
reschedule_point()
{
	if (_cond_resched)
		(void)_cond_resched();
}

} // namespace kernel

namespace kernel {

struct kmem_cache;
struct wait_queue_head;
struct wait_queue_entry;

// Object caches and the scheduler's waits, for memory pools.
[[gnu::weak]] void *kmem_cache_alloc(kmem_cache *cache, gfp_t flags);
[[gnu::weak]] void kmem_cache_free(kmem_cache *cache, void *object);
[[gnu::weak]] void prepare_to_wait(wait_queue_head *q, wait_queue_entry *entry, long state);
[[gnu::weak]] void finish_wait(wait_queue_head *q, wait_queue_entry *entry);
[[gnu::weak]] void __wake_up(wait_queue_head *q, unsigned int mode, int nr_exclusive, void *key);
[[gnu::weak]] long sched_io_wait_timeout(long timeout);
// The vmalloc side of kvfree.
[[gnu::weak]] void vfree(const void *addr);

// Whether a task can sleep on a wait queue at all: there must be a scheduler and a task.
inline bool
waiting_possible()
{
	return prepare_to_wait && finish_wait && sched_io_wait_timeout && get_current();
}

} // namespace kernel
