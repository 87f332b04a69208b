// Accesses to futex words in user memory. The atomic ones are load-linked/store-conditional
// loops whose two memory instructions have exception-table entries: a fault resumes at the
// fix-up, which returns -EFAULT. They run with page faults disabled (the raised preemption
// count makes the fault handler skip the memory manager and go to the fix-up), because
// their callers may not sleep; a caller that gets -EFAULT resolves the fault itself and
// retries. A processor without ll/sc cannot do them at all: -ENOSYS.
#include <asm/cpu_data.h>
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>

#include "futex_internal.h"

namespace kernel::futex {

namespace {

// Page faults off: the fault handler refuses to serve any fault while the count is raised.
struct faults_off {
	faults_off() { preempt_count_add(1); }
	~faults_off() { preempt_count_sub(1); }
	faults_off(const faults_off &) = delete;
	faults_off &operator=(const faults_off &) = delete;
};

bool
word_allowed(u32 uaddr)
{
	return (uaddr & 3) == 0 && access_ok(uaddr, sizeof(u32));
}

// One ll/sc read-modify-write: new = OP(old, oparg). The fix-up after the loop sets -EFAULT.
#define FUTEX_LLSC_OP(insn)                                                                 \
	__asm__ volatile(".set push\n\t.set noreorder\n\t.set noat\n\t.set mips32\n"         \
			 "1:	ll	%1, 0(%2)\n\t" insn "\n"                          \
			 "2:	sc	$1, 0(%2)\n\t"                                     \
			 "beqz	$1, 1b\n\t"                                                \
			 "nop\n\t"                                                         \
			 "b	4f\n\t"                                                    \
			 "nop\n"                                                           \
			 "3:	li	%0, -14\n"                                        \
			 "4:\n\t"                                                          \
			 ".pushsection __ex_table, \"a\"\n\t"                             \
			 ".word 1b, 3b\n\t"                                                \
			 ".word 2b, 3b\n\t"                                                \
			 ".popsection\n\t"                                                 \
			 ".set pop"                                                        \
			 : "+r"(result), "=&r"(old_value)                                  \
			 : "r"(uaddr), "r"(oparg)                                          \
			 : "$1", "memory")

} // namespace

int
read_inatomic(u32 *value, u32 uaddr)
{
	if (!word_allowed(uaddr))
		return -EFAULT;
	faults_off off;
	int result = 0;
	u32 word = 0;
	__asm__ volatile(".set push\n\t.set noreorder\n"
			 "1:	lw	%1, 0(%2)\n\t"
			 "b	3f\n\t"
			 "nop\n"
			 "2:	li	%0, -14\n"
			 "3:\n\t"
			 ".pushsection __ex_table, \"a\"\n\t"
			 ".word 1b, 2b\n\t"
			 ".popsection\n\t"
			 ".set pop"
			 : "+r"(result), "=&r"(word)
			 : "r"(uaddr)
			 : "memory");
	*value = word;
	return result;
}

int
read_user(u32 *value, u32 uaddr)
{
	return get_user(*value, user_ptr<const u32>(uaddr));
}

int
cmpxchg_user(u32 *found, u32 uaddr, u32 old, u32 new_value)
{
	if (!cpu_has(cpu_option::llsc))
		return -ENOSYS;
	if (!word_allowed(uaddr))
		return -EFAULT;
	faults_off off;
	int result = 0;
	u32 value = 0;
	__asm__ volatile(".set push\n\t.set noreorder\n\t.set noat\n\t.set mips32\n"
			 "1:	ll	%1, 0(%2)\n\t"
			 "bne	%1, %3, 4f\n\t"
			 "nop\n\t"
			 "move	$1, %4\n"
			 "2:	sc	$1, 0(%2)\n\t"
			 "beqz	$1, 1b\n\t"
			 "nop\n\t"
			 "b	4f\n\t"
			 "nop\n"
			 "3:	li	%0, -14\n"
			 "4:\n\t"
			 ".pushsection __ex_table, \"a\"\n\t"
			 ".word 1b, 3b\n\t"
			 ".word 2b, 3b\n\t"
			 ".popsection\n\t"
			 ".set pop"
			 : "+r"(result), "=&r"(value)
			 : "r"(uaddr), "r"(old), "r"(new_value)
			 : "$1", "memory");
	*found = value;
	return result;
}

int
atomic_op_user(int op, u32 oparg, u32 uaddr, u32 *old)
{
	if (!cpu_has(cpu_option::llsc))
		return -ENOSYS;
	if (!word_allowed(uaddr))
		return -EFAULT;
	faults_off off;
	int result = 0;
	u32 old_value = 0;
	switch (op) {
	case FUTEX_OP_SET:
		FUTEX_LLSC_OP("move	$1, %3");
		break;
	case FUTEX_OP_ADD:
		FUTEX_LLSC_OP("addu	$1, %1, %3");
		break;
	case FUTEX_OP_OR:
		FUTEX_LLSC_OP("or	$1, %1, %3");
		break;
	case FUTEX_OP_ANDN:
		oparg = ~oparg;
		FUTEX_LLSC_OP("and	$1, %1, %3");
		break;
	case FUTEX_OP_XOR:
		FUTEX_LLSC_OP("xor	$1, %1, %3");
		break;
	default:
		return -ENOSYS;
	}
	*old = old_value;
	return result;
}

int
fault_in_writeable(u32 uaddr)
{
	task_struct *task = get_current();
	mm_struct *mm = task->mm;
	if (!mm)
		return -EFAULT;
	down_read(&mm->mmap_sem);
	const int result = user_fault_resolve(task, mm, uaddr, FAULT_REQ_WRITE);
	up_read(&mm->mmap_sem);
	return result;
}

} // namespace kernel::futex
