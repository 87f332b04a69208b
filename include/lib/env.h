// What the library needs from the system it runs in: memory blocks and object caches,
// copies to and from user memory, a log line, a warning, the tick clock, deferred freeing,
// the calling context, random bytes and a stop. The kernel provides these (mm/slab and
// mm/vmalloc, the architecture's user copies, kernel/printk, kernel/time, kernel/rcu,
// kernel/sched, the random pools); a host build of the library provides its own. Below the
// library's own headers only the architecture's interrupt flags and preemption count are
// assumed.
#pragma once

#include <asm/irqflags.h>
#include <asm/preempt.h>
#include <lib/types.h>
#include <lib/user_ptr.h>

namespace kernel {

// Allocation.
using gfp_t = unsigned int;

constexpr gfp_t GFP_KERNEL = 0xd0;	// may sleep
constexpr gfp_t __GFP_WAIT = 0x10;	// the allocation may sleep
constexpr gfp_t __GFP_NOWARN = 0x200;	// no allocation-failure report
constexpr gfp_t __GFP_ZERO = 0x8000;	// the memory comes back zero-filled
constexpr gfp_t KMALLOC_ZERO = __GFP_ZERO;

// The largest block a request may ask for: 4 MiB.
constexpr size_t KMALLOC_MAX_SIZE = 4u << 20;

// A block of at least size bytes, ZERO_SIZE_PTR for 0, or null. Sleeps only when flags
// allow it; callable from interrupts with non-sleeping flags.
[[nodiscard]] void *__kmalloc(size_t size, gfp_t flags);
// The same, charged to caller (a return address) as the allocation site, for helpers that
// allocate on their caller's behalf.
[[nodiscard]] void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);

[[nodiscard]] inline void *
kmalloc(size_t size, gfp_t flags)
{
	return __kmalloc(size, flags);
}

[[nodiscard]] inline void *
kzalloc(size_t size, gfp_t flags)
{
	return __kmalloc(size, flags | KMALLOC_ZERO);
}

// Frees a kmalloc block; null and the zero-size pointer are ignored. Any context.
void kfree(const void *p);

// Large blocks, which need not be physically contiguous: a zeroed block of size bytes or
// null; may sleep, never from interrupts. kvfree frees a block from either kmalloc or
// vzalloc, whichever it came from; null is ignored.
[[nodiscard]] void *vzalloc(size_t size);
void kvfree(const void *p);
// Whole pages for a block of size bytes, physically contiguous and directly addressed, with
// the rest of the power-of-two block handed back at once: for blocks just over a kmalloc
// class's half, which that class would round up by most of a page. Not zeroed; null when
// short. free_pages_exact takes the same size; null is ignored. May sleep with GFP_KERNEL.
[[nodiscard]] void *alloc_pages_exact(size_t size, gfp_t gfp);
void free_pages_exact(void *addr, size_t size);

// Object caches: named pools of equal-sized objects. An object leaves the cache in the
// state its constructor gives it (or zero-filled with __GFP_ZERO), and a user whose cache
// has a constructor must return objects in that same state.
struct kmem_cache;

// Creation flags; kmem_cache_create drops every other bit.
constexpr unsigned long CACHE_FLAG_LINE_ALIGN = 0x2000;	// align to the 32-byte cache line
constexpr unsigned long CACHE_FLAG_DMA = 0x4000;		// no effect: there is no DMA zone
constexpr unsigned long CACHE_FLAG_RECLAIMABLE = 0x20000;	// counted as reclaimable slab
constexpr unsigned long CACHE_FLAG_PANIC = 0x40000;		// a failed creation stops the system
constexpr unsigned long CACHE_FLAG_RCU_PAGES = 0x80000;	// slab pages freed after a grace period
constexpr unsigned long CACHE_FLAG_SPREAD = 0x100000;		// no effect on one node
constexpr unsigned long CACHE_FLAG_NO_LEAK_TRACE = 0x800000;	// index arrays stay on the slab

// The new (or a shared compatible) cache, or null. Boot or process context; may sleep.
[[nodiscard]] kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
					    unsigned long flags, void (*ctor)(void *object));
// Drops one creator; the last one frees the cache, which must have no objects left. May
// sleep.
void kmem_cache_destroy(kmem_cache *cache);
// An object, or null; sleeps only when flags allow it. Any context with non-sleeping flags.
[[nodiscard]] void *kmem_cache_alloc(kmem_cache *cache, gfp_t flags);
// Returns an object to the cache it came from. Any context.
void kmem_cache_free(kmem_cache *cache, void *object);

// User memory: the number of bytes that could not be copied (0 on success). A short read
// zeroes the bytes not copied in the destination. Both may sleep to fault pages in.
[[nodiscard]] size_t copy_from_user(void *to, user_ptr<const void> from, size_t n);
[[nodiscard]] size_t copy_to_user(user_ptr<void> to, const void *from, size_t n);

// Logging: a message opens with a level marker, the byte 1 and a level digit (or 'd' for
// the default level). Returns the number of text bytes stored. Any context.
#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT KERN_SOH "d"

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Warnings for programming errors: file names the source unit ("lib/vsprintf"); the system
// goes on afterwards. Callers that warn only once keep their own flag.
void warn_slowpath_null(const char *file, int line);
void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));

// The clock: a tick counter that advances HZ times a second from an arbitrary start, so
// that it may wrap at any time; compare ticks with time_after and its kin. Any context.
constexpr unsigned long HZ = 100;

extern volatile unsigned long jiffies;

// Whether tick a lies after tick b, across a wrap of the counter.
constexpr bool
time_after(unsigned long a, unsigned long b)
{
	return static_cast<long>(b - a) < 0;
}

constexpr bool
time_before(unsigned long a, unsigned long b)
{
	return time_after(b, a);
}

constexpr bool
time_after_eq(unsigned long a, unsigned long b)
{
	return static_cast<long>(a - b) >= 0;
}

constexpr bool
time_before_eq(unsigned long a, unsigned long b)
{
	return time_after_eq(b, a);
}

// Deferred freeing (RCU): readers mark their sections with rcu_read_lock and
// rcu_read_unlock and cost nothing more; a writer unlinks an object, then frees it from a
// call_rcu callback or after synchronize_rcu, once every section that might still see it
// has ended.
struct rcu_head {
	rcu_head *next;
	void (*func)(rcu_head *head);
};

using rcu_callback_fn = void (*)(rcu_head *head);

#if defined(__mips__)
// The kernel runs on one processor and is never preempted: a reader cannot overlap a grace
// period's end, so a read-side section needs no action.
inline void rcu_read_lock() {}
inline void rcu_read_unlock() {}
#else
void rcu_read_lock();
void rcu_read_unlock();
#endif

// Queues func(head) for after the next grace period. Any context; never sleeps.
void call_rcu(rcu_head *head, rcu_callback_fn func);
// The caller sleeps until every read-side section running when it called has ended (for
// synchronize_sched, every section with preemption or interrupts off). Process context.
void synchronize_rcu();
void synchronize_sched();

// Publishes value at where for readers: every store made before is visible to a reader that
// sees the new pointer.
template <typename T>
inline void
rcu_assign_pointer(T *&where, T *value)
{
	__atomic_store_n(&where, value, __ATOMIC_RELEASE);
}

// Reads a pointer that a writer may be publishing meanwhile, once.
template <typename T>
inline T *
rcu_dereference(T *const &where)
{
	return __atomic_load_n(&where, __ATOMIC_RELAXED);
}

// The same for a pointer field whose writers hold a lock (GUARDED_BY): the reader names the
// field's address, so that the lock analysis sees a reader outside that lock by design.
template <typename T>
inline T *
rcu_dereference_at(T *const *where)
{
	return __atomic_load_n(where, __ATOMIC_RELAXED);
}

// Interrupt masking, through the architecture's flags.
inline void local_irq_disable() { arch_local_irq_disable(); }
inline void local_irq_enable() { arch_local_irq_enable(); }
inline u32 local_irq_save() { return arch_local_irq_save(); }
inline void local_irq_restore(u32 flags) { arch_local_irq_restore(flags); }
inline bool irqs_disabled() { return arch_irqs_disabled(); }

// Interrupts off for the lifetime of the guard, then back as they were.
class irq_guard {
public:
	irq_guard() : flags(local_irq_save()) {}
	~irq_guard() { local_irq_restore(flags); }
	irq_guard(const irq_guard &) = delete;
	irq_guard &operator=(const irq_guard &) = delete;

private:
	u32 flags;
};

// The calling context, as the architecture's preemption count records it:
//
//	bits 0-7	preemption nesting		unit 0x1
//	bits 8-15	softirq: 0x100 while softirq handlers run, 0x200 per bottom-half disable
//	bits 16-19	hard-interrupt nesting		unit 0x10000
//	bit 20		non-maskable interrupt
//	bit 21		preempt-active flag of the scheduler
enum : u32 {
	PREEMPT_MASK = 0xff,
	SOFTIRQ_MASK = 0xff00,
	SOFTIRQ_OFFSET = 0x100,		// set while soft interrupts are being served
	SOFTIRQ_DISABLE_OFFSET = 0x200,	// one bottom-half disable
	HARDIRQ_OFFSET = 0x10000,
	HARDIRQ_MASK = 0xf0000,
	NMI_OFFSET = 0x100000,
	NMI_MASK = 0x100000,
	PREEMPT_ACTIVE = 0x200000,
};

// The soft-interrupt byte of the count: serving soft interrupts or having them disabled.
constexpr u32 SOFTIRQ_COUNT_MASK = 0xff00;

// Inside a hard or soft interrupt, an NMI, or with soft interrupts disabled: no sleeping and
// no per-thread reserves.
inline bool
in_interrupt()
{
	return preempt_count() & (HARDIRQ_MASK | SOFTIRQ_COUNT_MASK | NMI_MASK);
}

// A voluntary preemption point for long loops: gives the processor up when a reschedule is
// pending and nothing is nested; 1 when it did.
int _cond_resched();

// The running task's command name, for reports; empty before tasks exist.
[[nodiscard]] const char *current_task_name();

// Random bytes from the system's non-blocking pool; never blocks.
void get_random_bytes(void *buf, size_t count);

// Time values: signed 64-bit nanoseconds; KTIME_MAX is "never" for expiries.
using ktime_t = s64;
constexpr ktime_t KTIME_MAX = 0x7fffffffffffffffLL;

// Stops the system with the message. Callable from any context; never returns.
[[noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace kernel
