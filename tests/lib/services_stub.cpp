// Test doubles for the kernel services the library calls.
#include "services_stub.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kernel/capability.h>
#include <kernel/cond_resched.h>
#include <kernel/kmem_cache.h>
#include <kernel/kmod.h>
#include <kernel/module_ref.h>
#include <kernel/rcu_head.h>
#include <kernel/panic.h>
#include <kernel/preempt.h>
#include <kernel/printk.h>
#include <kernel/rcupdate.h>
#include <kernel/sched_sleep.h>
#include <kernel/skbuff.h>
#include <kernel/task_ident.h>
#include <kernel/slab.h>
#include <kernel/uaccess.h>
#include <kernel/bug.h>
#include <lib/vsprintf.h>

namespace stub {

// Recorded by copy_from_user before any fault is applied, so it holds the requested size even when
// the copy fails.
kernel::size_t last_copy_size;
bool copy_faults;
// First address that faults; zero turns the check off.
kernel::uintptr_t copy_fault_address;
kernel::u32 preempt_count_value;
bool has_syslog;
kernel::cred credentials;
kernel::module *loaded_module;
std::vector<std::string> log;
std::vector<std::string> warnings;
// Number of allocations to let through before a single failure; negative means none fails. With 2,
// two succeed, the third fails and the fourth succeeds again, because the counter has moved on to
// -1.
int fail_alloc_after = -1;
int live_allocations;
kernel::size_t last_alloc_size;
int rcu_depth;
std::string comm = "stub-task";
// Runs once, at the next sleep, in place of whatever would wake the task.
std::function<void()> on_schedule;
long task_state;
std::vector<kernel::task_struct *> woken_tasks;

int live_cache_objects;
// Unlike fail_alloc_after, this one stays at zero once it gets there, so cache allocations keep
// failing until a test changes it.
int fail_cache_allocs_after = -1;
int unconstructed_cache_frees;
int cond_resched_calls;

namespace {
std::vector<kernel::rcu_head *> rcu_callbacks;
}

kernel::size_t
rcu_pending()
{
	return rcu_callbacks.size();
}

// Runs the queued callbacks in order, including those queued by other callbacks. Each batch is
// swapped out first, since a callback that calls call_rcu would otherwise grow the vector being
// iterated. A head is not touched after its callback, which may free it.
void
rcu_barrier()
{
	while (!rcu_callbacks.empty()) {
		std::vector<kernel::rcu_head *> batch;
		batch.swap(rcu_callbacks);
		for (kernel::rcu_head *head : batch)
			head->func(head);
	}
}

// Allocation counts are zeroed without freeing anything, and queued RCU callbacks stay queued.
// Counters such as grace_periods and live_cache_objects also keep their values.
void
reset()
{
	last_copy_size = 0;
	copy_faults = false;
	copy_fault_address = 0;
	preempt_count_value = 0;
	has_syslog = false;
	credentials = {};
	loaded_module = nullptr;
	log.clear();
	warnings.clear();
	fail_alloc_after = -1;
	live_allocations = 0;
	rcu_depth = 0;
	on_schedule = nullptr;
	task_state = 0;
	woken_tasks.clear();
	kernel::kptr_restrict = 0;
	comm = "stub-task";
}

namespace {

std::string
format(const char *fmt, va_list args)
{
	char buf[512];
	// Goes through the library's own formatter, so kernel format extensions appear in the captured
	// text. Longer messages are cut to fit the buffer.
	kernel::vsnprintf(buf, sizeof(buf), fmt, args);
	return buf;
}

void *
allocate(kernel::size_t size)
{
	// The counter moves only while it is not negative, so a knob that is switched off stays off.
	if (fail_alloc_after >= 0 && fail_alloc_after-- == 0)
		return nullptr;
	live_allocations++;
	last_alloc_size = size;
	return std::malloc(size);
}

} // namespace

} // namespace stub

namespace kernel {

int kptr_restrict;

// Returns the number of bytes not copied, zero for a full copy. With a start of 0x1000, a length
// of 16 and a fault address of 0x100a, ten bytes arrive and the result is 6.
size_t
copy_from_user(void *to, user_ptr<const void> from, size_t n)
{
	stub::last_copy_size = n;
	if (stub::copy_faults)
		return n;
	uintptr_t start = from.unsafe_address();
	size_t readable = n;
	if (stub::copy_fault_address && start + n > stub::copy_fault_address)
		readable = start < stub::copy_fault_address ? stub::copy_fault_address - start : 0;
	std::memcpy(to, reinterpret_cast<const void *>(start), readable);
	return n - readable;
}

u32 preempt_count() { return stub::preempt_count_value; }
// An address to compare and pass around; there is no task behind it to dereference.
task_struct *get_current() { return reinterpret_cast<task_struct *>(0x1000); }
const cred *current_cred() { return &stub::credentials; }

bool
task_has_capability_noaudit(task_struct *, int cap)
{
	return cap == CAP_SYSLOG && stub::has_syslog;
}

module *
__module_address(unsigned long addr)
{
	module *m = stub::loaded_module;
	auto core = reinterpret_cast<unsigned long>(m ? m->module_core : nullptr);
	// The end of the range is exclusive: an address exactly core_size past the start belongs to no
	// module.
	if (m && addr >= core && addr < core + m->core_size)
		return m;
	return nullptr;
}

// No module loader here: a request loads nothing and only built-in code is held.
int __request_module(bool, const char *, ...) { return 0; }
// A null module stands for built-in code, which can always be held.
bool try_module_get(module *mod) { return mod == nullptr; }
void module_put(module *) {}

void set_current_state(long state) { stub::task_state = state; }

void
schedule()
{
	// A wake-up that came between setting the state and this call has already made the task
	// runnable, so it must not sleep.
	if (stub::task_state == TASK_RUNNING)
		return;
	if (!stub::on_schedule)
		std::abort();	// nobody left to wake the sleeper
	// The hook is taken out before it runs, so it can install another one for the next sleep.
	auto run = std::move(stub::on_schedule);
	stub::on_schedule = nullptr;
	run();
}

// One state serves every task, so waking any of them makes the caller runnable. The result tells
// whether it had been asleep.
int
wake_up_process(task_struct *task)
{
	stub::woken_tasks.push_back(task);
	bool was_asleep = stub::task_state != TASK_RUNNING;
	stub::task_state = TASK_RUNNING;
	return was_asleep;
}

void rcu_read_lock() { stub::rcu_depth++; }
void rcu_read_unlock() { stub::rcu_depth--; }

int
printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	stub::log.push_back(stub::format(fmt, args));
	va_end(args);
	return 0;
}

void
warn_slowpath_null(const char *file, int)
{
	// One entry per warning, so a test can count them through the size of the vector.
	stub::warnings.push_back(file);
}

void
warn_slowpath_fmt(const char *file, int, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	stub::warnings.push_back(std::string(file) + ": " + stub::format(fmt, args));
	va_end(args);
}

void *__kmalloc(size_t size, gfp_t) { return stub::allocate(size); }
void *__kmalloc_track_caller(size_t size, gfp_t, unsigned long) { return stub::allocate(size); }

// Null is ignored and leaves the count unchanged.
void
kfree(const void *p)
{
	if (p)
		stub::live_allocations--;
	std::free(const_cast<void *>(p));
}

char *
kstrndup(const char *s, size_t max, gfp_t)
{
	if (!s)
		return nullptr;
	// Reads no further than max characters, so the source need not be terminated within them. The
	// copy always is.
	size_t len = strnlen(s, max);
	auto *p = static_cast<char *>(stub::allocate(len + 1));
	if (p) {
		std::memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

const char *task_comm(task_struct *) { return stub::comm.c_str(); }

// A stopped system ends the test process, so death tests can watch for it.
void
panic(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string text = stub::format(fmt, args);
	va_end(args);
	std::fprintf(stderr, "Kernel panic - not syncing: %s", text.c_str());
	std::abort();
}

// The network core's extension of a linear buffer; the caller checked the room.
u8 *
skb_put(sk_buff *skb, unsigned int len)
{
	// Returns the start of the newly added area, which the caller then fills.
	u8 *old_tail = skb->tail;
	skb->tail += len;
	return old_tail;
}

struct kmem_cache {
	std::string name;
	size_t size;
	void (*ctor)(void *);
};

kmem_cache *
kmem_cache_create(const char *name, size_t size, size_t, unsigned long, void (*ctor)(void *))
{
	return new kmem_cache{name, size, ctor};
}

// A fresh object each time: constructed, zero-filled on request, else filled with a pattern
// so that nobody relies on memory the cache never promised to clear.
void *
kmem_cache_alloc(kmem_cache *cache, gfp_t flags)
{
	// The general knob is consulted first, so a failure it causes does not use up a step of the
	// cache's own knob.
	if (stub::fail_alloc_after >= 0 && stub::fail_alloc_after-- == 0)
		return nullptr;
	if (stub::fail_cache_allocs_after == 0)
		return nullptr;
	if (stub::fail_cache_allocs_after > 0)
		stub::fail_cache_allocs_after--;
	void *object = std::malloc(cache->size);
	// A constructor takes the place of filling, so bytes it does not set keep what malloc
	// returned.
	if (cache->ctor)
		cache->ctor(object);
	else
		std::memset(object, (flags & __GFP_ZERO) ? 0 : 0x5a, cache->size);
	stub::live_cache_objects++;
	return object;
}

void
kmem_cache_free(kmem_cache *cache, void *object)
{
	// An object must come back in its constructed state. The constructor is run again on the same
	// address, so that self-pointers such as empty list heads compare equal, and any byte it
	// changes marks the object as altered.
	if (cache->ctor) {
		std::vector<unsigned char> returned(cache->size);
		std::memcpy(returned.data(), object, cache->size);
		cache->ctor(object);
		if (std::memcmp(returned.data(), object, cache->size) != 0)
			stub::unconstructed_cache_frees++;
	}
	stub::live_cache_objects--;
	std::free(object);
}

void
call_rcu(rcu_head *head, void (*func)(rcu_head *))
{
	// The callback waits for rcu_barrier(), so the memory holding the head must stay valid until
	// then.
	head->func = func;
	stub::rcu_callbacks.push_back(head);
}

int
_cond_resched()
{
	stub::cond_resched_calls++;
	return 0;
}

} // namespace kernel

// The tick counter the rate limiter reads; tests set it.
namespace kernel {
volatile unsigned long jiffies;
}

// Grace periods, large allocations and the random pool.
#include <kernel/random.h>
#include <kernel/rcu_sync.h>
#include <kernel/vmalloc.h>

namespace stub {

int grace_periods;
// Stays installed between calls, unlike on_schedule.
std::function<void()> on_grace_period;
unsigned char random_byte = 0x5a;

} // namespace stub

namespace kernel {

void
synchronize_sched()
{
	// Counted before the hook runs, so the hook sees the number of its own grace period. The hook
	// plays the readers that the waiting code has to let finish.
	stub::grace_periods++;
	if (stub::on_grace_period)
		stub::on_grace_period();
}

// Shares the kmalloc knobs, so a test can fail kmalloc and let vzalloc succeed.
void *
vzalloc(size_t size)
{
	void *p = stub::allocate(size);
	if (p)
		std::memset(p, 0, size);
	return p;
}

void
kvfree(const void *p)
{
	// Both allocation paths end in the same malloc, so one release serves for either.
	kfree(p);
}

void
get_random_bytes(void *buf, size_t count)
{
	std::memset(buf, stub::random_byte, count);
}

} // namespace kernel

// Page descriptors, whole pages and page-fault disabling.
#include <kernel/page.h>
#include <kernel/page_alloc.h>
#include <kernel/pagefault.h>

namespace stub {

int live_page_allocations;
unsigned last_page_order;

namespace {

// Takes the place of a page descriptor. Its contents are not read here; its index in the array is
// the frame number.
struct frame_descriptor {
	kernel::u32 unused[8];
};

frame_descriptor descriptors[page_frames];
// Entry i backs descriptor i. The alignment puts each frame on a page boundary.
alignas(4096) unsigned char frames[page_frames][4096];

} // namespace

unsigned char *
frame_memory(unsigned long pfn)
{
	if (pfn >= page_frames)
		std::abort();
	return frames[pfn];
}

} // namespace stub

namespace kernel {

unsigned long
page_to_pfn(const page *pg)
{
	auto *d = reinterpret_cast<const stub::frame_descriptor *>(pg);
	if (d < stub::descriptors || d >= stub::descriptors + stub::page_frames)
		std::abort();
	return static_cast<unsigned long>(d - stub::descriptors);
}

page *
pfn_to_page(unsigned long pfn)
{
	if (pfn >= stub::page_frames)
		std::abort();
	return reinterpret_cast<page *>(&stub::descriptors[pfn]);
}

void *
page_address(const page *pg)
{
	return stub::frames[page_to_pfn(pg)];
}

page *
virt_to_page(const void *addr)
{
	auto *p = static_cast<const unsigned char *>(addr);
	if (p < stub::frames[0] || p >= stub::frames[0] + sizeof(stub::frames))
		std::abort();
	// Any address within a frame maps to its descriptor: offset 5000 from the start is frame 1.
	return pfn_to_page(static_cast<unsigned long>(p - stub::frames[0]) / 4096);
}

// The size is 4096 shifted by the order, so order 2 gives 16384 bytes. These blocks lie outside
// the frames array, and virt_to_page() aborts on them. Zero signals failure.
unsigned long
__get_free_pages(gfp_t, unsigned order)
{
	if (stub::fail_alloc_after >= 0 && stub::fail_alloc_after-- == 0)
		return 0;
	stub::live_page_allocations++;
	stub::last_page_order = order;
	return reinterpret_cast<unsigned long>(std::aligned_alloc(4096, size_t(4096) << order));
}

void
free_pages(unsigned long addr, unsigned)
{
	if (addr)
		stub::live_page_allocations--;
	std::free(reinterpret_cast<void *>(addr));
}

// Raises the count preempt_count() reports, as the real one does.
void pagefault_disable() { stub::preempt_count_value++; }
void pagefault_enable() { stub::preempt_count_value--; }

} // namespace kernel

// Per-CPU areas, RCU-sched callbacks, wait queues and the signal state.
#include <kernel/percpu.h>
#include <kernel/signal_pending.h>
#include <kernel/wait.h>

namespace stub {

int wake_up_calls;
bool signal_is_pending;
bool fatal_signal_is_pending;

} // namespace stub

namespace kernel {

void *
__alloc_percpu_gfp(size_t size, size_t, gfp_t)
{
	// A single zeroed area of the given size stands for the per-CPU copies.
	void *p = stub::allocate(size);
	if (p)
		std::memset(p, 0, size);
	return p;
}

void
free_percpu(void *ptr)
{
	kfree(ptr);
}

void
call_rcu_sched(rcu_head *head, void (*func)(rcu_head *))
{
	// Shares the queue of call_rcu, so rcu_barrier() runs these callbacks too.
	call_rcu(head, func);
}

void
prepare_to_wait(wait_queue_head *q, wait_queue_entry *entry, long state)
{
	entry->task = get_current();
	// Wait loops call this on every round, and a null link marks an entry not yet queued, so it is
	// added once. The entry must start with a cleared link.
	if (!entry->link.next)
		list_add_tail(&entry->link, &q->task_list);
	set_current_state(state);
}

void
finish_wait(wait_queue_head *, wait_queue_entry *entry)
{
	set_current_state(TASK_RUNNING);
	if (entry->link.next) {
		list_del(&entry->link);
		// Clearing the link lets the same entry be queued again later.
		entry->link = {};
	}
}

// Every waiter here sleeps non-exclusively, so each one is woken.
void
__wake_up(wait_queue_head *q, unsigned int, int, void *)
{
	// Counts calls, even when nobody is waiting. Entries stay on the list until their owner calls
	// finish_wait().
	stub::wake_up_calls++;
	list_link *pos;
	list_for_each(pos, &q->task_list)
		wake_up_process(list_entry(pos, wait_queue_entry, link)->task);
}

bool signal_pending(task_struct *) { return stub::signal_is_pending; }
bool fatal_signal_pending(task_struct *) { return stub::fatal_signal_is_pending; }

} // namespace kernel

// Copies to user memory: the user address is host memory, and the same fault knobs as
// copy_from_user apply.
namespace kernel {

size_t
copy_to_user(user_ptr<void> to, const void *from, size_t n)
{
	if (stub::copy_faults)
		return n;
	uintptr_t start = to.unsafe_address();
	size_t writable = n;
	// Bytes before the fault address are written and the remainder is reported: 8 bytes starting 3
	// below it store 3 and return 5.
	if (stub::copy_fault_address && start + n > stub::copy_fault_address)
		writable = start < stub::copy_fault_address ? stub::copy_fault_address - start : 0;
	std::memcpy(reinterpret_cast<void *>(start), from, writable);
	return n - writable;
}

} // namespace kernel
