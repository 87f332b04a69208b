/*
 * The o32 system-call entry (ExcCode 8): the partial frame save, the range check, the fetch
 * of arguments 5 to 8 from the user stack, the traced detour, the call of the table's
 * handler, the error convention (v0 the positive error number with a3 = 1), and the exit
 * through syscall_return_partial. Also the indirect call of slot 4000 and the wrappers of
 * the handlers that need the whole register frame.
 *
 * A handler is an ordinary o32 function called with the stack pointer at the frame: words
 * 4 to 7 of the frame's argument-save area are its stack arguments 5 to 8, and handlers
 * that need the frame find it at their incoming stack pointer.
 */
#include <uapi/errno.h>

#include "../traps/stackframe.h"

#define TI_ADDR_LIMIT	24
#define SYSCALL_ENTRY_WORK	0x84080018	/* the trace bits and the bit that joins them */
#define NR_BASE		4000
#define NR_COUNT	356

	.set	noreorder
	.set	noat

/* The handler's result in v0 into the frame, then on to exit: an error exactly when v0,
 * unsigned, lies above -1134 (that is -1133 to -1); then a3 = 1, v0 = the positive number,
 * and regs[0] keeps the system-call number for the restart logic. A success stores a3 = 0
 * in the branch's delay slot, which the error path overwrites. Uses t0 and t1. */
	.macro	SYSCALL_RESULT exit
	sltiu	$8, $2, -1133
	beqz	$8, 7f
	sw	$0, PT_R(7)($sp)
	j	\exit
	sw	$2, PT_R(2)($sp)
7:	SYSCALL_ERROR \exit
	.endm

/* The error half of SYSCALL_RESULT: v0 holds the handler's negative result. Uses t1. */
	.macro	SYSCALL_ERROR exit
	lw	$9, PT_R(2)($sp)
	negu	$2, $2
	sw	$9, PT_R(0)($sp)
	li	$9, 1
	sw	$2, PT_R(2)($sp)
	j	\exit
	sw	$9, PT_R(7)($sp)
	.endm

	.text
	.align	5
	.globl	entry_syscall
	.type	entry_syscall, @function
entry_syscall:
	/* The partial save, as SAVE_SOME does it, with Status in k0 from the general vector,
	 * the only way here. A call from kernel mode (CU0 set) takes the general save out of
	 * line; from user mode the frame sits below entry_kernel_sp, whose thread_info is
	 * 8192 - 32 bytes below it, which gives gp in one step. The saved EPC is past the
	 * syscall instruction, which is never executed again. t5 keeps the caller's stack
	 * pointer + 31, the last byte of the stack arguments, for their check and loads. */
	sll	$k1, $k0, 3		/* CU0 into the sign bit */
	addiu	$13, $sp, 31
	bltz	$k1, syscall_from_kernel
	lui	$k1, %hi(entry_kernel_sp)
	lw	$k1, %lo(entry_kernel_sp)($k1)
	SAVE_SOME_WORDS epc_step=4
	addiu	$28, $k1, -(THREAD_MASK + 1 - 32)
syscall_saved:
	/* Kernel mode, CU0, interrupts on, from the Status in k0, which nothing has changed
	 * since (still at exception level): IE, EXL, ERL and KSU to 1, 0, 0, 0, then CU0 from
	 * the IE bit just set. */
	ori	$8, $k0, ST_MODE_BITS
	xori	$8, $8, ST_MODE_BITS & ~1
	ins	$8, $8, 28, 1
	mtc0	$8, CP0_STATUS
	ehb

	/* Every slot of the constant table names a function, so no slot is zero and only the
	 * range needs a test. */
	addiu	$8, $2, -NR_BASE
	sltiu	$9, $8, NR_COUNT	/* unsigned: numbers below 4000 fail too */
	beqz	$9, syscall_illegal
	sll	$8, $8, 2
	lui	$10, %hi(syscall_table)
	addu	$10, $10, $8
	lw	$10, %lo(syscall_table)($10)	/* t2: the handler */
	sw	$7, PT_R(26)($sp)	/* the caller's a3, for restarts */

	/* Arguments 5 to 8 at the user stack pointer + 16 to + 28, that is t5 - 15 to t5 - 3:
	 * every byte up to sp + 31 must be a user address (so a stack pointer of 0x7fffffe0 is
	 * still good), and a fault reading them ends the call with EFAULT. */
	lw	$12, TI_ADDR_LIMIT($28)
	and	$12, $13, $12
	bltz	$12, syscall_bad_stack
	lui	$9, SYSCALL_ENTRY_WORK >> 16
1:	lw	$11, 16 - 31($13)
2:	lw	$12, 20 - 31($13)
3:	lw	$14, 24 - 31($13)
4:	lw	$15, 28 - 31($13)
	.pushsection __ex_table, "a"
	.word	1b, syscall_bad_stack
	.word	2b, syscall_bad_stack
	.word	3b, syscall_bad_stack
	.word	4b, syscall_bad_stack
	.popsection
	/* The flags after the loads: a fault there may sleep while a tracer attaches. */
	lw	$24, TI_FLAGS($28)
	ori	$9, $9, SYSCALL_ENTRY_WORK & 0xffff
	and	$24, $24, $9
	sw	$11, 16($sp)
	sw	$12, 20($sp)
	bnez	$24, syscall_traced
	sw	$14, 24($sp)

	jalr	$10
	sw	$15, 28($sp)		/* the last stack argument, before the handler's first step */

	/*
	 * The way back for a success, as syscall_return_partial and exc_restore_partial take
	 * it: interrupts off (a0 keeps the Status for its interrupt mask), the flags, and
	 * without work the frame's Status with the live mask, EPC and the registers. v0 and a3
	 * (0) go back from registers: without work nothing reads the frame again, so their
	 * frame words are written on the work path only. An error takes the general path.
	 */
	sltiu	$8, $2, -1133
	beqz	$8, syscall_error
	di	$4
	lui	$8, SYSCALL_RETURN_WORK >> 16
	ori	$8, $8, SYSCALL_RETURN_WORK & 0xffff
	ehb
	lw	$6, TI_FLAGS($28)
	and	$7, $6, $8		/* the error flag: 0 unless there is work */
	bnez	$7, syscall_success_work
	lw	$8, PT_STATUS($sp)
	srl	$9, $4, 8
	ins	$8, $9, 8, 8		/* the live interrupt mask, bits 8-15 */
	mtc0	$8, CP0_STATUS
	lw	$9, PT_EPC($sp)
	mtc0	$9, CP0_EPC
	lw	$31, PT_R(31)($sp)
	lw	$28, PT_R(28)($sp)
	lw	$25, PT_R(25)($sp)
	lw	$6, PT_R(6)($sp)
	lw	$5, PT_R(5)($sp)
	lw	$4, PT_R(4)($sp)
	lw	$3, PT_R(3)($sp)
	/* No barrier before eret: the EPC and Status writes are eight loads behind it, more
	 * than the core's hazard spacing for either. */
	lw	$sp, PT_R(29)($sp)
	eret

/* Work after a success: the result into the frame, which is completed, and on to the exit
 * work with the flags in a2 and interrupts off, as syscall_return_partial goes there. */
syscall_success_work:
	sw	$2, PT_R(2)($sp)
	sw	$0, PT_R(7)($sp)
	SAVE_STATIC
	j	syscall_exit_work
	nop

/* An error: the positive number in v0 with a3 = 1, and regs[0] keeps the system-call number
 * for the restart logic; then the general partial return. */
syscall_error:
	SYSCALL_ERROR syscall_return_partial

/* A system call from kernel mode: the frame below the current stack pointer, by the general
 * save. */
syscall_from_kernel:
	SAVE_SOME epc_step=4, status_read=1
	b	syscall_saved
	nop


/* A number outside the table: ENOSYS, and regs[0] stays 0 so the call is never restarted.
 * Arguments that cannot be read: EFAULT. A traced task reports the entry first, as for any
 * call, since its exit is reported too and a tracer counts the stops in pairs. */
syscall_illegal:
	b	syscall_refused
	li	$8, ENOSYS
syscall_bad_stack:
	li	$8, EFAULT
syscall_refused:
	lw	$24, TI_FLAGS($28)
	lui	$9, SYSCALL_ENTRY_WORK >> 16
	ori	$9, $9, SYSCALL_ENTRY_WORK & 0xffff
	and	$24, $24, $9
	bnez	$24, syscall_refused_traced
	li	$9, 1
	sw	$8, PT_R(2)($sp)
	sw	$9, PT_R(7)($sp)
	j	syscall_return_partial
	nop

syscall_refused_traced:
	SAVE_STATIC
	move	$16, $8			/* the error, kept across the report */
	move	$4, $sp
	jal	exc_syscall_trace_begin
	lw	$5, PT_R(2)($sp)
	li	$9, 1
	sw	$16, PT_R(2)($sp)
	j	syscall_return
	sw	$9, PT_R(7)($sp)

/*
 * Traced: the frame is completed so that the tracer sees every register, the tracer is
 * told of the entry (it may rewrite a0-a3 in the frame), and the handler runs with the
 * arguments reloaded from the frame. The handler stays the one chosen by the number above.
 */
syscall_traced:
	sw	$15, 28($sp)
	SAVE_STATIC
	move	$16, $10
	move	$4, $sp
	lw	$5, PT_R(2)($sp)
	li	$8, NR_BASE
	bne	$5, $8, 5f
	nop
	lw	$5, PT_R(4)($sp)	/* the indirect call reports the number it makes */
5:	jal	exc_syscall_trace_begin
	nop
	bltz	$2, 6f
	move	$25, $16
	RESTORE_STATIC
	lw	$4, PT_R(4)($sp)
	lw	$5, PT_R(5)($sp)
	lw	$6, PT_R(6)($sp)
	jalr	$25
	lw	$7, PT_R(7)($sp)
	SYSCALL_RESULT syscall_return
6:	j	syscall_return
	nop
	.size	entry_syscall, . - entry_syscall

/*
 * Slot 4000: a0 names the call to make; arguments 2 to 8 become 1 to 7. The frame's
 * argument slots and regs[26] are rewritten so that handlers reading the frame and the
 * restart logic see the shifted call, and regs[2] names it, so that the frame reads as
 * that call (the snapshot of /proc's "syscall" file). The handler returns straight into
 * the entry.
 */
	.align	5
	.globl	syscall_indirect
	.type	syscall_indirect, @function
syscall_indirect:
	addiu	$8, $4, -NR_BASE
	beqz	$8, 1f			/* the indirect call of itself */
	sltiu	$9, $8, NR_COUNT
	beqz	$9, 1f
	sll	$8, $8, 2
	lui	$10, %hi(syscall_table)
	addu	$10, $10, $8
	lw	$10, %lo(syscall_table)($10)
	beqz	$10, 1f
	sw	$4, PT_R(2)($sp)
	move	$4, $5
	move	$5, $6
	move	$6, $7
	lw	$7, 16($sp)
	lw	$11, 20($sp)
	lw	$12, 24($sp)
	lw	$13, 28($sp)
	sw	$11, 16($sp)
	sw	$12, 20($sp)
	sw	$13, 24($sp)
	sw	$4, PT_R(4)($sp)
	sw	$5, PT_R(5)($sp)
	sw	$6, PT_R(6)($sp)
	sw	$7, PT_R(7)($sp)
	jr	$10
	sw	$7, PT_R(26)($sp)
1:	jr	$31
	li	$2, -ENOSYS
	.size	syscall_indirect, . - syscall_indirect

/*
 * Handlers that need the complete frame: s0-s7 and fp are stored first (a forked child
 * gets every register, sysmips may leave through syscall_return), then the C half runs
 * with the frame as an argument.
 */
	.macro	FRAME_HANDLER name, target, frame_reg
	.align	3
	.globl	\name
	.type	\name, @function
\name:
	SAVE_STATIC
	j	\target
	move	\frame_reg, $sp
	.size	\name, . - \name
	.endm

	FRAME_HANDLER	sys_fork_wrapper, syscall_fork_frame, $4
	FRAME_HANDLER	sys_clone_wrapper, syscall_clone_frame, $4
	FRAME_HANDLER	sys_pipe_mips, syscall_pipe_frame, $4
	FRAME_HANDLER	sys_sysmips, syscall_sysmips_frame, $7

/* Leaves a handler straight through syscall_return with the frame as it stands: the C
 * stack above is dropped. */
	.globl	syscall_return_from
	.type	syscall_return_from, @function
syscall_return_from:
	j	syscall_return
	move	$sp, $4
	.size	syscall_return_from, . - syscall_return_from
