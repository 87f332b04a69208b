// The futex system call's interface as user space sees it: the commands and their flag bits,
// the layout of a PI or robust futex word, the wake-op encoding and the robust list that a
// thread registers so that the kernel can release its locks when it dies.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Commands (the low bits of op).
constexpr int FUTEX_WAIT = 0;
constexpr int FUTEX_WAKE = 1;
constexpr int FUTEX_FD = 2;
constexpr int FUTEX_REQUEUE = 3;
constexpr int FUTEX_CMP_REQUEUE = 4;
constexpr int FUTEX_WAKE_OP = 5;
constexpr int FUTEX_LOCK_PI = 6;
constexpr int FUTEX_UNLOCK_PI = 7;
constexpr int FUTEX_TRYLOCK_PI = 8;
constexpr int FUTEX_WAIT_BITSET = 9;
constexpr int FUTEX_WAKE_BITSET = 10;
constexpr int FUTEX_WAIT_REQUEUE_PI = 11;
constexpr int FUTEX_CMP_REQUEUE_PI = 12;

// Flag bits ORed into op.
constexpr int FUTEX_PRIVATE_FLAG = 0x80;
constexpr int FUTEX_CLOCK_REALTIME = 0x100;
constexpr int FUTEX_CMD_MASK = ~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME);

// The word of a PI or robust futex.
constexpr u32 FUTEX_WAITERS = 0x80000000;
constexpr u32 FUTEX_OWNER_DIED = 0x40000000;
constexpr u32 FUTEX_TID_MASK = 0x3fffffff;

// The bitset that every waiter matches.
constexpr u32 FUTEX_BITSET_MATCH_ANY = 0xffffffff;

// Wake-op: op in bits 28-30 (bit 31: oparg is a shift count), cmp in bits 24-27, oparg in
// bits 12-23 and cmparg in bits 0-11, both signed.
constexpr int FUTEX_OP_SET = 0;
constexpr int FUTEX_OP_ADD = 1;
constexpr int FUTEX_OP_OR = 2;
constexpr int FUTEX_OP_ANDN = 3;
constexpr int FUTEX_OP_XOR = 4;
constexpr int FUTEX_OP_OPARG_SHIFT = 8;

constexpr int FUTEX_OP_CMP_EQ = 0;
constexpr int FUTEX_OP_CMP_NE = 1;
constexpr int FUTEX_OP_CMP_LT = 2;
constexpr int FUTEX_OP_CMP_LE = 3;
constexpr int FUTEX_OP_CMP_GT = 4;
constexpr int FUTEX_OP_CMP_GE = 5;

constexpr u32
futex_op_encode(int op, int oparg, int cmp, int cmparg)
{
	return (u32(op & 0xf) << 28) | (u32(cmp & 0xf) << 24) | (u32(oparg & 0xfff) << 12) |
	       u32(cmparg & 0xfff);
}

// The robust list in user memory. Bit 0 of an entry pointer marks a PI futex; the list is
// circular and ends when the walk comes back to the head.
struct robust_list {
	u32 next;
};

struct robust_list_head {
	robust_list list;
	s32 futex_offset;	// from an entry's address to its futex word
	u32 list_op_pending;	// the entry of a lock or unlock in progress, or 0
};
static_assert(sizeof(robust_list) == 4);
static_assert(sizeof(robust_list_head) == 12);
static_assert(__builtin_offsetof(robust_list_head, futex_offset) == 4);
static_assert(__builtin_offsetof(robust_list_head, list_op_pending) == 8);

// The walk at exit gives up after this many entries (a list made circular by a bug).
constexpr unsigned ROBUST_LIST_LIMIT = 2048;

} // namespace kernel
