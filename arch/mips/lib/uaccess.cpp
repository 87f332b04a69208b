// The C++ side of the user-memory primitives: the address-limit check, and calls into the
// assembly routines of uaccess_asm.S, which have their own register convention (named in
// full below so the compiler keeps nothing live in what they clobber).
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/uaccess/uaccess.h>

#include "user_range.h"

namespace kernel {

namespace {

constexpr u32 user_space_end = 0x80000000;

// The copy routine: a0 dst, a1 src, a2 len, at src + len; the bytes not copied in a2.
size_t
copy_user_call(uintptr_t dst, uintptr_t src, size_t len, bool zero_fill)
{
	register uintptr_t a0 __asm__("$4") = dst;
	register uintptr_t a1 __asm__("$5") = src;
	register size_t a2 __asm__("$6") = len;
	if (zero_fill)
		__asm__ volatile(".set push\n\t.set noat\n\taddu $1, $5, $6\n\t"
				 "jal __copy_user\n\tnop\n\t.set pop"
				 : "+r"(a0), "+r"(a1), "+r"(a2)
				 :
				 : "$1", "$2", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15",
				   "$24", "$25", "$31",
				   "memory");
	else
		__asm__ volatile(".set push\n\t.set noat\n\taddu $1, $5, $6\n\t"
				 "jal __copy_user_inatomic\n\tnop\n\t.set pop"
				 : "+r"(a0), "+r"(a1), "+r"(a2)
				 :
				 : "$1", "$2", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15",
				   "$24", "$25", "$31",
				   "memory");
	return a2;
}

// With a user limit, a string scan stops at the end of useg instead of running on into the
// kernel's memory; the clipped length, or 0 when the whole range is allowed.
size_t
user_scan_clip(uintptr_t start, size_t *length)
{
	if (!current_thread_info()->addr_limit || start >= user_space_end ||
	    *length <= user_space_end - start)
		return 0;
	*length = user_space_end - start;
	return *length;
}

} // namespace

// Every user copy asks this first.
bool
access_ok(uintptr_t address, size_t size)
{
	return user_range_allowed(address, size);
}

size_t
copy_from_user(void *to, user_ptr<const void> from, size_t n)
{
	if (!access_ok(from.unsafe_address(), n)) {
		__builtin_memset(to, 0, n);
		return n;
	}
	return copy_user_call(uintptr_t(to), from.unsafe_address(), n, true);
}

size_t
copy_from_user_inatomic(void *to, user_ptr<const void> from, size_t n)
{
	if (!access_ok(from.unsafe_address(), n))
		return n;
	return copy_user_call(uintptr_t(to), from.unsafe_address(), n, false);
}

size_t
copy_to_user(user_ptr<void> to, const void *from, size_t n)
{
	if (!access_ok(to.unsafe_address(), n))
		return n;
	return copy_user_call(to.unsafe_address(), uintptr_t(from), n, false);
}

size_t
clear_user(user_ptr<void> to, size_t n)
{
	if (!access_ok(to.unsafe_address(), n))
		return n;
	register uintptr_t a0 __asm__("$4") = to.unsafe_address();
	register u32 a1 __asm__("$5") = 0;
	register size_t a2 __asm__("$6") = n;
	__asm__ volatile("jal __bzero\n\tnop"
			 : "+r"(a0), "+r"(a1), "+r"(a2)
			 :
			 : "$8", "$24", "$31", "memory");
	return a2;
}

long
strnlen_user(user_ptr<const char> s, long n)
{
	if (n < 0)
		return 0;
	size_t scan = size_t(n);
	const size_t clipped = user_scan_clip(s.unsafe_address(), &scan);
	register uintptr_t a0 __asm__("$4") = s.unsafe_address();
	register size_t a1 __asm__("$5") = scan;
	register long v0 __asm__("$2");
	__asm__ volatile("jal __strnlen_user_asm\n\tnop"
			 : "=r"(v0), "+r"(a0), "+r"(a1)
			 :
			 : "$8", "$9", "$10", "$31", "memory");
	// No NUL before the end of user memory: the string is not the user's to give.
	if (clipped && v0 == long(clipped) + 1)
		return 0;
	return v0;
}

long
strncpy_from_user(char *dst, user_ptr<const char> src, long count)
{
	if (count <= 0)
		return 0;
	size_t limit = size_t(count);
	const size_t clipped = user_scan_clip(src.unsafe_address(), &limit);
	register uintptr_t a0 __asm__("$4") = uintptr_t(dst);
	register uintptr_t a1 __asm__("$5") = src.unsafe_address();
	register size_t a2 __asm__("$6") = limit;
	register long v0 __asm__("$2");
	__asm__ volatile("jal __strncpy_from_user_asm\n\tnop"
			 : "=r"(v0), "+r"(a0), "+r"(a1), "+r"(a2)
			 :
			 : "$8", "$9", "$31", "memory");
	if (clipped && v0 == long(clipped))
		return -EFAULT;
	return v0;
}

} // namespace kernel
