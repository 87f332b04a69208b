// Copying between kernel buffers and user memory. Faults resolve through the exception table,
// so a bad user address gives a short copy or -EFAULT instead of an oops. Every user variant
// first checks the current task's address limit (thread_info): a user task may name only
// addresses below 0x80000000, a kernel thread any address.
#pragma once

#include <kernel/errno.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/env.h>

namespace kernel {

// copy_from_user and copy_to_user are the library's environment (lib/env.h); the rest of
// the user-copy calls follow.

// Whether [address, address + size) is allowed by the current address limit.
[[nodiscard]] bool access_ok(uintptr_t address, size_t size);

// As copy_from_user, for callers that have page faults disabled: the destination is not
// zero-filled on a short copy.
[[nodiscard]] size_t copy_from_user_inatomic(void *to, user_ptr<const void> from, size_t n);
// Zeroes n bytes of user memory; returns the number of bytes not cleared.
[[nodiscard]] size_t clear_user(user_ptr<void> to, size_t n);

// The length of a user string including its NUL when the NUL lies in the first n bytes,
// n + 1 when it does not, 0 on a fault (or a string running out of user memory).
[[nodiscard]] long strnlen_user(user_ptr<const char> s, long n);
// Copies a user string of at most count bytes: the length before the NUL (the NUL is
// copied), count when no NUL came within count bytes, -EFAULT on a fault.
[[nodiscard]] long strncpy_from_user(char *dst, user_ptr<const char> src, long count);

// One value from or to user memory: 0, or -EFAULT (a failed read leaves the value zero).
template <typename T>
[[nodiscard]] int
get_user(T &value, user_ptr<const T> from)
{
	if (copy_from_user(&value, from, sizeof(T)))
		return -EFAULT;
	return 0;
}

template <typename T>
[[nodiscard]] int
put_user(const T &value, user_ptr<T> to)
{
	return copy_to_user(to, &value, sizeof(T)) ? -EFAULT : 0;
}

} // namespace kernel
