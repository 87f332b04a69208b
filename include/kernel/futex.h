// Futexes: the kernel half of user-space locks and condition variables. A program keeps a
// 32-bit word in its own memory and enters the kernel only to sleep until the word changes or
// to wake sleepers; priority-inheritance futexes add a kernel rt_mutex owned on behalf of the
// user owner, and the robust list lets the kernel release the locks of a thread that dies.
#pragma once

#include <kernel/locking/rtmutex.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/futex.h>
#include <uapi/time.h>

namespace kernel {

struct task_struct;

// Which futex a word is: equal identities are the same futex.
//	private:	page-aligned address, address space, offset in the page
//	shared anon:	page-aligned address, address space (a reference held), offset | 2
//	shared file:	index in the file, the file's mapping, offset | 1
struct futex_ident {
	u32 word;
	uintptr_t object;
	u32 offset;
};
static_assert(sizeof(futex_ident) == 12);

constexpr u32 FUTEX_IDENT_FILE = 1;
constexpr u32 FUTEX_IDENT_MM = 2;

// The kernel's state of a PI futex with waiters, shared by them all and owned by reference.
struct futex_pi_record {
	list_link owner_link;		// in the owner's pi_state_list
	rt_mutex pi_mutex;
	task_struct *owner;		// null after the owner exited
	u32 ref_count;
	futex_ident ident;
};

// The exit clean-up of a thread, called where its address space is released: first the
// robust list (owner-died marks and wake-ups), then the PI futexes it still owns.
void futex_exit_robust_list(task_struct *task);
void futex_exit_pi_states(task_struct *task);

// Wakes up to nr_wake waiters of the futex at uaddr whose bitset meets bitset; flags holds
// FUTEX_PRIVATE_FLAG for a private futex, as in the system call, so 0 names a shared one.
// The number woken or a negative error. The tid word of an exiting thread is woken this way.
[[nodiscard]] int futex_wake(u32 uaddr, unsigned int flags, int nr_wake, u32 bitset);

// 1 once the processor's atomic operations on user words were found to work at boot; 0
// turns the PI commands, the robust list and the exit clean-ups off.
extern int futex_atomic_enabled;
// Start-up (a device initcall): the 256 buckets and the test of the atomic operations.
int futex_boot_init();

// The system calls: futex (o32 4238), set_robust_list (4309), get_robust_list (4310).
[[nodiscard]] long sys_futex(u32 uaddr, int op, u32 val, u32 utime, u32 uaddr2, u32 val3);
[[nodiscard]] long sys_set_robust_list(u32 head, u32 len);
[[nodiscard]] long sys_get_robust_list(int pid, u32 head_ptr, u32 len_ptr);

} // namespace kernel
