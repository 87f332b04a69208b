/*
 * The exception frame's save and restore sequences and the Status settings for handlers,
 * shared by the exception and system-call entries (assembly only). A user entry builds
 * its frame at the top of the kernel stack (entry_kernel_sp); a kernel entry (Status.CU0
 * set) right below the stack pointer.
 */
#pragma once

#include "entry_offsets.h"

#define CP0_STATUS	$12
#define CP0_CAUSE	$13
#define CP0_EPC		$14

/* The frame up to what the system-call entry needs: sp, v0, v1, a0-a3, t9, gp, ra and the
 * Status, Cause and EPC words. Uses only k0 and k1 until v1 is saved; k0 keeps the Status
 * read at entry (status_read: the caller has read it into k0 already). The EPC word is
 * stored advanced by epc_step (the system-call entry's step past its instruction), and v1
 * is left holding it. */
	.macro	SAVE_SOME epc_step=0, status_read=0
	.if	!\status_read
	mfc0	$k0, CP0_STATUS
	.endif
	sll	$k1, $k0, 3		/* CU0 into the sign bit */
	bltz	$k1, 8f
	move	$k1, $sp
	lui	$k1, %hi(entry_kernel_sp)
	lw	$k1, %lo(entry_kernel_sp)($k1)
8:	SAVE_SOME_WORDS \epc_step
	ori	$28, $sp, THREAD_MASK
	xori	$28, $28, THREAD_MASK
	.endm

/* SAVE_SOME's stores, into the frame that ends at k1 (the new stack pointer is set to it):
 * the old stack pointer first, then v1, 0, v0, Status (from k0), a0, Cause, a1, a2, EPC
 * (advanced by epc_step), a3, t9, gp and ra. */
	.macro	SAVE_SOME_WORDS epc_step=0
	sw	$sp, PT_R(29) - PT_SIZE($k1)	/* the old stack pointer, into the new frame */
	addiu	$sp, $k1, -PT_SIZE
	sw	$k0, PT_STATUS($sp)
	sw	$3, PT_R(3)($sp)
	sw	$0, PT_R(0)($sp)
	sw	$2, PT_R(2)($sp)
	sw	$4, PT_R(4)($sp)
	mfc0	$3, CP0_CAUSE
	sw	$5, PT_R(5)($sp)
	sw	$3, PT_CAUSE($sp)
	sw	$6, PT_R(6)($sp)
	mfc0	$3, CP0_EPC
	sw	$7, PT_R(7)($sp)
	.if	\epc_step
	addiu	$3, $3, \epc_step
	.endif
	sw	$3, PT_EPC($sp)
	sw	$25, PT_R(25)($sp)
	sw	$28, PT_R(28)($sp)
	sw	$31, PT_R(31)($sp)
	.endm

	.macro	SAVE_STATIC
	sw	$16, PT_R(16)($sp)
	sw	$17, PT_R(17)($sp)
	sw	$18, PT_R(18)($sp)
	sw	$19, PT_R(19)($sp)
	sw	$20, PT_R(20)($sp)
	sw	$21, PT_R(21)($sp)
	sw	$22, PT_R(22)($sp)
	sw	$23, PT_R(23)($sp)
	sw	$30, PT_R(30)($sp)
	.endm

	.macro	SAVE_ALL
	SAVE_SOME
	sw	$1, PT_R(1)($sp)
	mfhi	$3
	sw	$8, PT_R(8)($sp)
	sw	$9, PT_R(9)($sp)
	sw	$3, PT_HI($sp)
	sw	$10, PT_R(10)($sp)
	sw	$11, PT_R(11)($sp)
	mflo	$3
	sw	$12, PT_R(12)($sp)
	sw	$13, PT_R(13)($sp)
	sw	$3, PT_LO($sp)
	sw	$14, PT_R(14)($sp)
	sw	$15, PT_R(15)($sp)
	sw	$24, PT_R(24)($sp)
	SAVE_STATIC
	.endm

/* Status for the handler: kernel mode with CU0, EXL and ERL clear, and interrupts off (CLI),
 * on (STI) or as the interrupted context had them (KMODE). */
	.macro	CLI
	mfc0	$8, CP0_STATUS
	li	$9, ST_CU0 | ST_MODE_BITS
	or	$8, $8, $9
	xori	$8, $8, ST_MODE_BITS
	mtc0	$8, CP0_STATUS
	ehb
	.endm

	.macro	STI
	mfc0	$8, CP0_STATUS
	li	$9, ST_CU0 | ST_MODE_BITS
	or	$8, $8, $9
	xori	$8, $8, ST_MODE_BITS & ~1
	mtc0	$8, CP0_STATUS
	ehb
	.endm

	.macro	KMODE
	mfc0	$8, CP0_STATUS
	li	$9, ST_CU0 | (ST_MODE_BITS & ~1)
	or	$8, $8, $9
	xori	$8, $8, ST_MODE_BITS & ~1
	mtc0	$8, CP0_STATUS
	ehb
	.endm

	.macro	RESTORE_STATIC
	lw	$16, PT_R(16)($sp)
	lw	$17, PT_R(17)($sp)
	lw	$18, PT_R(18)($sp)
	lw	$19, PT_R(19)($sp)
	lw	$20, PT_R(20)($sp)
	lw	$21, PT_R(21)($sp)
	lw	$22, PT_R(22)($sp)
	lw	$23, PT_R(23)($sp)
	lw	$30, PT_R(30)($sp)
	.endm

/* The registers SAVE_ALL adds to SAVE_SOME and SAVE_STATIC: LO, HI, at, t0-t7, t8. Uses t0
 * before restoring it. */
	.macro	RESTORE_TEMP
	lw	$8, PT_LO($sp)
	mtlo	$8
	lw	$8, PT_HI($sp)
	mthi	$8
	lw	$8, PT_R(8)($sp)
	lw	$9, PT_R(9)($sp)
	lw	$10, PT_R(10)($sp)
	lw	$11, PT_R(11)($sp)
	lw	$12, PT_R(12)($sp)
	lw	$13, PT_R(13)($sp)
	lw	$14, PT_R(14)($sp)
	lw	$15, PT_R(15)($sp)
	lw	$24, PT_R(24)($sp)
	lw	$1, PT_R(1)($sp)
	.endm

/* What SAVE_SOME saved, but the stack pointer: ra, gp, t9, a3-a0, v1, v0. */
	.macro	RESTORE_SOME
	lw	$31, PT_R(31)($sp)
	lw	$28, PT_R(28)($sp)
	lw	$25, PT_R(25)($sp)
	lw	$7, PT_R(7)($sp)
	lw	$6, PT_R(6)($sp)
	lw	$5, PT_R(5)($sp)
	lw	$4, PT_R(4)($sp)
	lw	$3, PT_R(3)($sp)
	lw	$2, PT_R(2)($sp)
	.endm
