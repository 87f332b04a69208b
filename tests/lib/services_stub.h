// Test doubles for the kernel services the library calls, with knobs the tests turn.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <kernel/cred.h>
#include <kernel/module.h>
#include <kernel/sched_sleep.h>
#include <kernel/types.h>

namespace stub {

// The bytes of the last copy_from_user request, and whether the next one faults.
extern kernel::size_t last_copy_size;
extern bool copy_faults;
// When not 0, the user address from which user copies fault: bytes below it are copied and
// the rest reported as not copied.
extern kernel::uintptr_t copy_fault_address;
// What preempt_count() returns, whether the task holds CAP_SYSLOG, its credentials.
extern kernel::u32 preempt_count_value;
extern bool has_syslog;
extern kernel::cred credentials;
// The one loaded module __module_address knows, or null.
extern kernel::module *loaded_module;
// Every printk message and warning, formatted.
extern std::vector<std::string> log;
extern std::vector<std::string> warnings;
// Allocation knobs: the allocation after this many successful ones fails (-1: none); live
// blocks count.
extern int fail_alloc_after;
extern int live_allocations;
extern kernel::size_t last_alloc_size;
extern int rcu_depth;

// The running task's command name.
extern std::string comm;

// The scheduler as klist_remove sees it: schedule runs on_schedule (standing for the other
// tasks that run meanwhile; a sleep nobody can end fails the test); the last state set and
// the tasks woken.
extern std::function<void()> on_schedule;
extern long task_state;
extern std::vector<kernel::task_struct *> woken_tasks;

// Object caches: objects live in every cache, objects returned to a cache with a
// constructor in another state than the constructor gives (the cache hands them out again
// as they are), and the number of _cond_resched calls. Cache allocations share the
// fail_alloc_after knob.
extern int live_cache_objects;
// Cache allocations after this many successful ones all fail, until set to -1 again.
extern int fail_cache_allocs_after;
extern int unconstructed_cache_frees;
extern int cond_resched_calls;
// Callbacks queued by call_rcu wait here until rcu_barrier runs them.
kernel::size_t rcu_pending();
void rcu_barrier();

void reset();

} // namespace stub

// Grace periods, large allocations and the random pool as the hash table sees them.
namespace stub {

// Each synchronize_sched call counts and then runs on_grace_period (when set), standing for
// the readers that run while the caller waits.
extern int grace_periods;
extern std::function<void()> on_grace_period;
// What get_random_bytes fills every byte with.
extern unsigned char random_byte;

} // namespace stub

// Page descriptors and whole pages as scatter lists see them.
namespace kernel {
struct page;
}

namespace stub {

// Frames 0 .. page_frames − 1 are real, page-aligned host memory; page_to_pfn,
// pfn_to_page, page_address and virt_to_page convert within them (anything else ends the
// test). __get_free_pages shares the allocation knobs and counts here.
constexpr unsigned long page_frames = 32;
unsigned char *frame_memory(unsigned long pfn);
extern int live_page_allocations;
extern unsigned last_page_order;

} // namespace stub

// Per-CPU areas, RCU-sched callbacks, wait queues and the signal state as the per-CPU
// reference counts and tags see them. Per-CPU areas share the allocation knobs and counts;
// call_rcu_sched callbacks wait with those of call_rcu for rcu_barrier. The wait queue
// double keeps its entries linked as the real one does and wakes them through
// wake_up_process. reset() leaves these knobs alone: tests set them.
namespace stub {

extern int wake_up_calls;
extern bool signal_is_pending;
extern bool fatal_signal_is_pending;

} // namespace stub
