// The library's environment on the host: memory and object caches from the host's
// allocator, counted and failing on request; user memory that is host memory; the log and
// warnings recorded; grace periods the test ends; one task in a variable context; foreseeable
// random bytes; a panic ends the process. The knobs and records below are what the tests read and set; reset_env() puts them back.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include <lib/env.h>

namespace host_double {

void reset_env();

// The log and warnings: every printk message, formatted with its level marker; every
// warning as "file" or "file: message", and where it was raised, as "file:line".
extern std::vector<std::string> log;
extern std::vector<std::string> warnings;
extern std::vector<std::string> warning_sites;
bool logged(const std::string &text);

// Allocation: the allocation after this many successful ones fails (-1: none); the blocks
// still live; the size last asked for. Fresh blocks hold garbage unless zeroing was asked.
extern int fail_alloc_after;
extern int live_allocations;
extern kernel::size_t last_alloc_size;
// Whether the next allocation fails, counting it down; allocators above the library share
// the knob through it.
bool next_allocation_fails();
// A counted block, as __kmalloc gives it.
void *allocate(kernel::size_t size, kernel::gfp_t flags);

// User copies: the user address is host memory; the size of the last copy_from_user, whether
// every copy faults, and when not 0 the user address from which copies fault (bytes below
// it are copied, the rest reported as not copied).
extern kernel::size_t last_copy_size;
extern bool copy_faults;
extern kernel::uintptr_t copy_fault_address;

// Object caches: objects live in every cache; cache allocations after this many successful
// ones all fail, until set to -1 again (they also share fail_alloc_after); objects returned
// to a cache with a constructor in another state than the constructor gives.
extern int live_cache_objects;
extern int fail_cache_allocs_after;
extern int unconstructed_cache_frees;

// Grace periods: callbacks of call_rcu wait until rcu_barrier runs them; each
// synchronize_rcu or synchronize_sched counts and then runs on_grace_period (when set),
// standing for the readers that run while the caller waits; read-side nesting.
kernel::size_t rcu_pending();
void rcu_barrier();
extern int grace_periods;
extern std::function<void()> on_grace_period;
extern int rcu_depth;

// The context: the running task's command name; what preempt_count() returns
// (pagefault_disable raises it as the real one does); _cond_resched calls.
extern std::string comm;
extern kernel::u32 preempt_count_value;
extern int cond_resched_calls;

// What get_random_bytes fills every byte with.
extern unsigned char random_byte;

// The clock: kernel::jiffies moves only when a test sets it.

// The library's formatter's output as a string, for the doubles that record messages.
std::string formatted(const char *fmt, va_list args);

} // namespace host_double
