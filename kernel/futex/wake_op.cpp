// Wake-op: change a second futex word atomically, wake waiters of the first futex, and
// wake waiters of the second as well when the word's old value passes a test. A condition
// variable's signal uses it to release its mutex and wake in one call.
#include <kernel/errno.h>
#include <kernel/sched/sched.h>

#include "futex_internal.h"

namespace kernel {

namespace {

s32
sign_extend_12(u32 value)
{
	return s32(value << 20) >> 20;
}

// Wakes up to count plain waiters of ident on b; -EINVAL at a PI or requeue-PI waiter.
long
wake_matching(futex_bucket *b, const futex_ident *ident, int count)
{
	long woken = 0;
	prio_list_node *node, *next;
	list_for_each_entry_safe(node, next, &b->chain.node_list, node_list) {
		futex_waiter *w = container_of(node, futex_waiter, node);
		if (!futex_ident_equal(&w->ident, ident))
			continue;
		if (w->pi_record || w->rt_waiter)
			return -EINVAL;
		futex_wake_one(w);
		if (++woken >= count)
			break;
	}
	return woken;
}

} // namespace

futex_wake_op_code
futex_wake_op_decode(u32 encoded)
{
	futex_wake_op_code code;
	code.op = int((encoded >> 28) & 7);
	code.cmp = int((encoded >> 24) & 15);
	code.oparg = u32(sign_extend_12((encoded >> 12) & 0xfff));
	code.cmparg = sign_extend_12(encoded & 0xfff);
	if (encoded & 0x80000000)
		code.oparg = 1u << (code.oparg & 31);
	return code;
}

int
futex_wake_op_compare(int cmp, s32 old, s32 cmparg)
{
	switch (cmp) {
	case FUTEX_OP_CMP_EQ:
		return old == cmparg;
	case FUTEX_OP_CMP_NE:
		return old != cmparg;
	case FUTEX_OP_CMP_LT:
		return old < cmparg;
	case FUTEX_OP_CMP_LE:
		return old <= cmparg;
	case FUTEX_OP_CMP_GT:
		return old > cmparg;
	case FUTEX_OP_CMP_GE:
		return old >= cmparg;
	default:
		return -ENOSYS;
	}
}

long
futex_op_wake_op(u32 uaddr1, unsigned flags, u32 uaddr2, int count1, int count2, u32 encoded)
{
	const bool shared = flags & FUTEX_FLAGS_SHARED;
	const futex_wake_op_code code = futex_wake_op_decode(encoded);
	for (;;) {
		futex_ident ident1, ident2;
		if (const int err = futex_key_get(uaddr1, shared, &ident1, false))
			return err;
		if (const int err = futex_key_get(uaddr2, shared, &ident2, true)) {
			if (shared)
				futex_key_drop_refs(&ident1);
			return err;
		}
		futex_bucket *b1 = futex_bucket_of(&ident1);
		futex_bucket *b2 = futex_bucket_of(&ident2);
		int test;
		for (;;) {
			u32 old;
			test = futex_atomic_op_user(code.op, code.oparg, uaddr2, &old);
			if (test == 0)
				test = futex_wake_op_compare(code.cmp, s32(old), code.cmparg);
			if (test != -EFAULT)
				break;
			test = futex_fault_in_writeable(uaddr2);
			if (test)
				break;
			if (shared) {
				test = -EAGAIN;	// start again with fresh identities
				break;
			}
		}
		if (test == -EAGAIN) {
			futex_key_drop_refs(&ident1);
			futex_key_drop_refs(&ident2);
			continue;
		}
		long result = test;
		if (test >= 0) {
			result = wake_matching(b1, &ident1, count1);
			if (result >= 0 && test) {
				const long more = wake_matching(b2, &ident2, count2);
				result = more < 0 ? more : result + more;
			}
		}
		if (shared) {
			futex_key_drop_refs(&ident1);
			futex_key_drop_refs(&ident2);
		}
		return result;
	}
}

} // namespace kernel
