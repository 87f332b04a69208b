// What the library needs from the system it runs in: memory blocks, copies to and from user
// memory, a log line, a warning, the tick clock and a stop. The kernel provides these
// (mm/slab and mm/vmalloc, the architecture's user copies, kernel/printk, kernel/time); a
// host build of the library provides its own. Nothing else below the library's own headers
// is assumed.
#pragma once

#include <lib/types.h>
#include <lib/user_ptr.h>

namespace kernel {

// Allocation.
using gfp_t = unsigned int;

constexpr gfp_t GFP_KERNEL = 0xd0;	// may sleep
constexpr gfp_t KMALLOC_ZERO = 0x8000;	// __GFP_ZERO: the block comes back zero-filled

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

// Stops the system with the message. Callable from any context; never returns.
[[noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace kernel
