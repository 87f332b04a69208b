/*
 * resume: the register-level context switch. Only the callee-saved registers, the stack
 * pointer, fp, ra and Status belong to a switched-out task; everything else the C caller has
 * already given up. gp, the stack pointer and entry_kernel_sp change in an order that keeps
 * an interrupt taken half way consistent: a kernel-mode interrupt finds its thread_info from
 * the stack pointer, never from gp or entry_kernel_sp.
 */
#include "../traps/entry_offsets.h"

#define CP0_STATUS	$12
#define ST_CU1		0x20000000
#define THREAD_STATUS	44
#define THREAD_FPU	48
#define THREAD_FCSR	304
/* The Status word of the user frame at the top of a kernel stack, from its thread_info. */
#define USER_FRAME_STATUS	(8192 - 32 - PT_SIZE + PT_STATUS)

	.set	noreorder
	.text

/* resume(prev state a0, next state a1, next thread_info a2, FPU-save mode a3) */
	.align	5
	.globl	resume
	.type	resume, @function
resume:
	mfc0	$9, CP0_STATUS
	sw	$9, THREAD_STATUS($4)
	sw	$16, 0($4)
	sw	$17, 4($4)
	sw	$18, 8($4)
	sw	$19, 12($4)
	sw	$20, 16($4)
	sw	$21, 20($4)
	sw	$22, 24($4)
	sw	$23, 28($4)
	sw	$29, 32($4)
	sw	$30, 36($4)
	sw	$31, 40($4)
	lw	$2, 0($28)		/* the previous task, for the caller on the other side */

	/* The FPU goes with the task lazily: the task starts without CU1 next time it runs in
	 * user mode and reloads its context on the coprocessor-unusable exception. */
	beqz	$7, 1f
	nop
	lw	$8, USER_FRAME_STATUS($28)
	li	$10, ~ST_CU1
	and	$8, $8, $10
	blez	$7, 1f			/* a vector context: none on this processor */
	sw	$8, USER_FRAME_STATUS($28)
	li	$10, ST_CU1
	or	$10, $9, $10
	mtc0	$10, CP0_STATUS
	ehb
	move	$8, $4
	jal	fpu_context_save_regs
	addiu	$4, $4, THREAD_FPU
	move	$4, $8
	lw	$31, 40($4)

1:	move	$28, $6
	lw	$16, 0($5)
	lw	$17, 4($5)
	lw	$18, 8($5)
	lw	$19, 12($5)
	lw	$20, 16($5)
	lw	$21, 20($5)
	lw	$22, 24($5)
	lw	$23, 28($5)
	lw	$29, 32($5)
	lw	$30, 36($5)
	lw	$31, 40($5)
	addiu	$8, $6, 8192 - 32
	lui	$9, %hi(entry_kernel_sp)
	sw	$8, %lo(entry_kernel_sp)($9)

	/* Status: the live interrupt mask and IE stay, the rest is next's. */
	mfc0	$8, CP0_STATUS
	li	$9, 0xff01
	and	$8, $8, $9
	nor	$9, $0, $9
	lw	$10, THREAD_STATUS($5)
	and	$10, $10, $9
	or	$10, $10, $8
	mtc0	$10, CP0_STATUS
	ehb
	jr	$31
	nop
	.size	resume, . - resume
