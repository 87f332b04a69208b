/*
 * Every way into the kernel after start-up: the general exception vector, the entry stubs
 * that build an exception_frame on the kernel stack and call a C handler with it, and the
 * one return path that every entry leaves through. Also the idle-wait region that the
 * interrupt entry rewinds, the fast rdhwr path, the first code of new tasks, and the
 * vectors of cache errors, EJTAG debug exceptions and non-maskable interrupts.
 *
 * k0 and k1 belong to this code and are never saved: any exception may clobber them. gp
 * points at the current task's thread_info from the frame save on. Status.CU0 tells a
 * kernel entry (frame directly below the stack pointer) from a user entry (frame at the top
 * of the task's kernel stack, found through entry_kernel_sp).
 */
#include "stackframe.h"

#define CP0_INDEX	$0
#define CP0_BADVADDR	$8
#define CP0_ENTRYHI	$10
#define CP0_CONFIG	$16
#define CP0_DEBUG	$23
#define CP0_DEPC	$24
#define CP0_ERRORPC	$30
#define CP0_DESAVE	$31

/* kernel::board_irq_dispatch(), the board's dispatcher, entered straight from the entry. */
#define board_irq_dispatch	_ZN6kernel18board_irq_dispatchEv

	.set	noreorder
	.set	noat

/* Status: kernel mode (KSU, ERL, EXL clear) with interrupts on; the hazard barrier makes
 * the change take effect before the next instruction. Uses $8. */
	.macro	IRQS_ON_IN_KERNEL_MODE
	mfc0	$8, CP0_STATUS
	ori	$8, $8, ST_MODE_BITS
	xori	$8, $8, ST_MODE_BITS & ~1
	mtc0	$8, CP0_STATUS
	ehb
	.endm

/* A full-save entry that calls handler(frame) and returns through exc_return. With
 * badvaddr set the faulting address is saved first, before interrupts may come back and
 * a nested TLB fault could overwrite BadVAddr. */
	.macro	BUILD_HANDLER name, handler, mode, badvaddr=0
	.align	5
	.globl	entry_\name
	.type	entry_\name, @function
entry_\name:
	SAVE_ALL
	.if	\badvaddr
	mfc0	$8, CP0_BADVADDR
	sw	$8, PT_BVADDR($sp)
	.endif
	\mode
	move	$4, $sp
	la	$31, exc_return
	j	\handler
	nop
	.size	entry_\name, . - entry_\name
	.endm

	.text

/*
 * The general exception vector, copied to base + 0x180: dispatch on ExcCode through the
 * handler table, with k0 and k1 only. The jump's delay slot reads Status into k0, which the
 * system-call entry takes as read (the other handlers set k0 before they use it).
 */
	.align	5
	.globl	exc_vector_general
	.globl	exc_vector_general_end
exc_vector_general:
	mfc0	$k1, CP0_CAUSE
	andi	$k1, $k1, 0x7c
	lui	$k0, %hi(exc_handler_table)
	addu	$k0, $k0, $k1
	lw	$k1, %lo(exc_handler_table)($k0)
	jr	$k1
	mfc0	$k0, CP0_STATUS
exc_vector_general_end:

/* The dedicated interrupt vector's placeholder (base + 0x200), until the interrupt entry's
 * jump replaces it. */
	.globl	exc_vector_interrupt
	.globl	exc_vector_interrupt_end
exc_vector_interrupt:
	b	exc_vector_interrupt
	nop
exc_vector_interrupt_end:

/*
 * The idle-wait region: one 32-byte block that tests the reschedule flag and waits. An
 * interrupt taken anywhere inside it resumes at its start (entry_interrupt_rollback), so a
 * wake-up that set the flag between the test and the wait is never slept through.
 */
	.align	5
	.globl	idle_wait_region
idle_wait_region:
	lw	$8, TI_FLAGS($28)
	andi	$8, $8, TIF_NEED_RESCHED
	bnez	$8, 1f
	nop
	nop
	nop
	wait
1:	jr	$31
	nop

/* The idle routine that waits inside the region: interrupts on, then the region. */
	.globl	idle_wait_irqs_on
	.type	idle_wait_irqs_on, @function
idle_wait_irqs_on:
	IRQS_ON_IN_KERNEL_MODE
	j	idle_wait_region
	nop
	.size	idle_wait_irqs_on, . - idle_wait_irqs_on

/* For cores that lose an interrupt arriving in wait with interrupts on: wait with them
 * off (a pending one still ends the wait), then turn them on and take it. */
	.globl	idle_wait_irqs_off
	.type	idle_wait_irqs_off, @function
idle_wait_irqs_off:
	lw	$8, TI_FLAGS($28)
	andi	$8, $8, TIF_NEED_RESCHED
	bnez	$8, 1f
	nop
	wait
1:	IRQS_ON_IN_KERNEL_MODE
	jr	$31
	nop
	.size	idle_wait_irqs_off, . - idle_wait_irqs_off

/* For cores whose wait must run from the instruction cache: the two lines holding this
 * routine are filled first, so the wait sequence does not fetch from memory. */
	.align	5
	.globl	idle_wait_cache_locked
	.type	idle_wait_cache_locked, @function
idle_wait_cache_locked:
	la	$8, idle_wait_cache_locked
	cache	0x14, 0($8)		/* Fill, primary instruction cache */
	cache	0x14, 16($8)
	sync
	IRQS_ON_IN_KERNEL_MODE
	wait
	jr	$31
	nop
	.size	idle_wait_cache_locked, . - idle_wait_cache_locked

	.align	5
	.globl	entry_interrupt_rollback
	.type	entry_interrupt_rollback, @function
entry_interrupt_rollback:
	mfc0	$k0, CP0_EPC
	lui	$k1, %hi(idle_wait_region)
	ori	$k0, $k0, 0x1f
	xori	$k0, $k0, 0x1f
	addiu	$k1, $k1, %lo(idle_wait_region)
	bne	$k0, $k1, entry_interrupt
	nop
	mtc0	$k0, CP0_EPC
	.size	entry_interrupt_rollback, . - entry_interrupt_rollback
	/* fall through */

/*
 * Interrupts: the frame pointer goes into thread_info's regs field while the board's
 * dispatcher runs (for the SysRq key that shows it); the outer value waits in s0
 * (callee-saved) and is put back on the way out, so nested interrupts restore the outer
 * frame.
 */
	.globl	entry_interrupt
	.type	entry_interrupt, @function
entry_interrupt:
	SAVE_ALL
	CLI
	lw	$16, TI_REGS($28)
	sw	$sp, TI_REGS($28)
	la	$31, irq_return
	j	board_irq_dispatch
	nop
	.size	entry_interrupt, . - entry_interrupt
irq_return:
	j	exc_return_check
	sw	$16, TI_REGS($28)

/*
 * The return path. Kernel frames restore at once (the kernel is not preemptible); user
 * frames first serve the reschedule, signal and notify-resume work. Interrupts stay off
 * from the last look at the flags to eret, so a request raised by an interrupt is never
 * lost between the check and the return.
 */
/* The return to user mode from the system-call exit trace, which ran with interrupts on. */
resume_userspace:
	CLI
	b	resume_userspace_irqs_off
	nop

	.align	5
	.globl	exc_return
	.type	exc_return, @function
exc_return:
	CLI
/* Entered with interrupts off (exc_return's CLI, or irq_return: the dispatcher leaves
 * them off), so the user path reads the flags at once. */
	.globl	exc_return_check
exc_return_check:
	lw	$8, PT_STATUS($sp)
	andi	$8, $8, ST_USER
	beqz	$8, exc_restore_all
	nop
resume_userspace_irqs_off:
	lw	$8, TI_FLAGS($28)
	andi	$8, $8, USER_RETURN_WORK
	beqz	$8, exc_restore_all
	nop
work_pending:
	move	$4, $sp
	jal	exc_return_work
	nop

	.globl	exc_restore_all
exc_restore_all:
	RESTORE_TEMP
	RESTORE_STATIC

/* Kernel mode with interrupts off, then the frame's Status with the current interrupt mask
 * (a mask change made in the kernel survives the return); EXL stays set until eret. Both
 * the old and the new Status are kernel mode with interrupts masked, so the loads between
 * need no barrier; the one before eret covers the Status and EPC writes it consumes. */
	.globl	exc_restore_partial
exc_restore_partial:
	mfc0	$4, CP0_STATUS
	ori	$4, $4, ST_MODE_BITS
	xori	$4, $4, ST_MODE_BITS
	mtc0	$4, CP0_STATUS
	ehb
	lw	$2, PT_STATUS($sp)
/* Entered here with a0 = the current Status, already kernel mode with interrupts off, and
 * v0 = the frame's Status. */
exc_restore_partial_status_loaded:
	srl	$3, $4, 8
	ins	$2, $3, 8, 8		/* the current interrupt mask, bits 8-15 */
	mtc0	$2, CP0_STATUS
	lw	$3, PT_EPC($sp)
	mtc0	$3, CP0_EPC
	RESTORE_SOME
	lw	$sp, PT_R(29)($sp)
	ehb
	eret
	.size	exc_return, . - exc_return

/* The system-call returns: with nothing to do, restore (all, or only what a system call
 * keeps); otherwise complete the frame and serve the exit work. */
	.globl	syscall_return
	.type	syscall_return, @function
syscall_return:
	CLI
	lw	$6, TI_FLAGS($28)
	li	$8, SYSCALL_RETURN_WORK
	and	$8, $6, $8
	beqz	$8, exc_restore_all
	nop
	b	syscall_exit_work
	nop
	.size	syscall_return, . - syscall_return

	.globl	syscall_return_partial
	.type	syscall_return_partial, @function
syscall_return_partial:
	/* Only IE to clear: a handler returns in kernel mode with EXL and ERL clear. a0 keeps
	 * the Status for its interrupt mask, which di does not change. */
	di	$4
	li	$8, SYSCALL_RETURN_WORK
	ehb
	lw	$6, TI_FLAGS($28)
	and	$8, $6, $8
	beqz	$8, exc_restore_partial_status_loaded
	lw	$2, PT_STATUS($sp)	/* v0 is in the frame; the work path reloads it */
	SAVE_STATIC
/* The exit work with the flags in a2 and a complete frame; interrupts off. */
	.globl	syscall_exit_work
syscall_exit_work:
	lw	$8, PT_STATUS($sp)
	andi	$8, $8, ST_USER
	beqz	$8, exc_restore_all
	nop
	li	$8, SYSCALL_EXIT_TRACE
	and	$8, $6, $8
	beqz	$8, work_pending
	nop
	STI
	move	$4, $sp
	jal	exc_syscall_trace_end
	nop
	b	resume_userspace
	nop
	.size	syscall_return_partial, . - syscall_return_partial

/* The first code of a forked task and of a kernel thread (function in s0, argument in s1);
 * resume returns the previous task in v0, which the fork tail takes as its argument. */
	.globl	fork_return
	.type	fork_return, @function
fork_return:
	jal	exc_fork_tail
	move	$4, $2
	b	syscall_return
	nop
	.size	fork_return, . - fork_return

	.globl	kthread_return
	.type	kthread_return, @function
kthread_return:
	jal	exc_fork_tail
	move	$4, $2
	move	$4, $17
	jalr	$16
	nop
	b	syscall_return
	nop
	.size	kthread_return, . - kthread_return

/*
 * rdhwr v1, $29 (the user thread pointer) without a frame: the instruction at EPC is
 * checked with k0/k1 only; v1 gets the TLS value of the task whose stack entry_kernel_sp
 * names. Everything else takes the full reserved-instruction path.
 */
	.align	5
	.globl	entry_ri_rdhwr_vivt
	.type	entry_ri_rdhwr_vivt, @function
entry_ri_rdhwr_vivt:
	/* A virtually tagged instruction cache may hold the instruction while the TLB has
	 * lost its page: probe first, so that the load below never misses. */
	mfc0	$k1, CP0_EPC
	andi	$k0, $k1, 1
	bnez	$k0, entry_ri
	mfc0	$k0, CP0_ENTRYHI
	andi	$k0, $k0, 0xff
	ori	$k1, $k1, THREAD_MASK
	xori	$k1, $k1, THREAD_MASK
	or	$k1, $k1, $k0
	mtc0	$k1, CP0_ENTRYHI
	ehb
	tlbp
	ehb
	mfc0	$k1, CP0_INDEX
	bltz	$k1, entry_ri
	nop
	b	rdhwr_check
	nop
	.size	entry_ri_rdhwr_vivt, . - entry_ri_rdhwr_vivt

	.align	5
	.globl	entry_ri_rdhwr
	.type	entry_ri_rdhwr, @function
entry_ri_rdhwr:
	mfc0	$k1, CP0_EPC
	andi	$k0, $k1, 1
	bnez	$k0, entry_ri
	nop
rdhwr_check:
	mfc0	$k1, CP0_EPC
	lui	$k0, 0x7c03
	lw	$k1, 0($k1)
	ori	$k0, $k0, 0xe83b
	bne	$k0, $k1, entry_ri
	nop
	mfc0	$k1, CP0_EPC
	lui	$k0, %hi(entry_kernel_sp)
	lw	$k0, %lo(entry_kernel_sp)($k0)
	addiu	$k1, $k1, 4
	mtc0	$k1, CP0_EPC
	ori	$k0, $k0, THREAD_MASK
	xori	$k0, $k0, THREAD_MASK
	lw	$3, TI_TLS($k0)
	ehb
	eret
	.size	entry_ri_rdhwr, . - entry_ri_rdhwr

	BUILD_HANDLER	ri, exc_reserved_insn, STI
	BUILD_HANDLER	adel, exc_address_error, KMODE, 1
	BUILD_HANDLER	ades, exc_address_error, KMODE, 1
	BUILD_HANDLER	ibe, exc_bus_error, CLI
	BUILD_HANDLER	dbe, exc_bus_error, CLI
	BUILD_HANDLER	bp, exc_breakpoint, STI
	BUILD_HANDLER	cpu, do_cpu, STI
	BUILD_HANDLER	ov, exc_overflow, STI
	BUILD_HANDLER	tr, exc_trap, STI
	BUILD_HANDLER	msa_fpe, do_msa_fpe, STI
	BUILD_HANDLER	ftlb, exc_ftlb, /* stays at exception level */
	BUILD_HANDLER	msa, exc_msa, STI
	BUILD_HANDLER	mdmx, exc_mdmx, STI
	BUILD_HANDLER	watch, exc_watch, CLI
	BUILD_HANDLER	mcheck, exc_mcheck, CLI
	BUILD_HANDLER	mt, exc_mt, STI
	BUILD_HANDLER	dsp, exc_dsp, STI
	BUILD_HANDLER	reserved, exc_reserved, STI

/* Floating-point exceptions: the FCSR as it was, its cause bits cleared so that the
 * restored context does not trap again at once. */
	.align	5
	.globl	entry_fpe
	.type	entry_fpe, @function
entry_fpe:
	SAVE_ALL
	.set	push
	.set	hardfloat
	cfc1	$5, $31
	li	$8, ~(0x3f << 12)
	and	$8, $5, $8
	ctc1	$8, $31
	.set	pop
	STI
	move	$4, $sp
	la	$31, exc_return
	j	exc_fpe
	nop
	.size	entry_fpe, . - entry_fpe

/* Page faults the generated TLB fast paths hand on: (frame, write flag, BadVAddr). */
	.macro	BUILD_PAGE_FAULT name, write
	.align	5
	.globl	entry_page_fault_\name
	.type	entry_page_fault_\name, @function
entry_page_fault_\name:
	SAVE_ALL
	mfc0	$6, CP0_BADVADDR
	KMODE
	sw	$6, PT_BVADDR($sp)
	move	$4, $sp
	li	$5, \write
	la	$31, exc_return
	j	arch_page_fault
	nop
	.size	entry_page_fault_\name, . - entry_page_fault_\name
	.endm

	BUILD_PAGE_FAULT read, 0
	BUILD_PAGE_FAULT write, 1

/* EJTAG debug exceptions: only SDBBP breakpoints are reported; k1 survives in a cell, k0 in
 * DESAVE. */
	.align	5
	.globl	entry_ejtag_debug
	.type	entry_ejtag_debug, @function
entry_ejtag_debug:
	mtc0	$k0, CP0_DESAVE
	mfc0	$k0, CP0_DEBUG
	sll	$k0, $k0, 30		/* bit 1 (DBp) into the sign bit */
	bgez	$k0, 1f
	nop
	lui	$k0, %hi(ejtag_k1_save)
	sw	$k1, %lo(ejtag_k1_save)($k0)
	SAVE_ALL
	move	$4, $sp
	jal	exc_ejtag_debug
	nop
	RESTORE_TEMP
	RESTORE_STATIC
	RESTORE_SOME
	lw	$sp, PT_R(29)($sp)
	lui	$k0, %hi(ejtag_k1_save)
	lw	$k1, %lo(ejtag_k1_save)($k0)
1:	mfc0	$k0, CP0_DESAVE
	.word	0x4200001f		/* deret */
	.size	entry_ejtag_debug, . - entry_ejtag_debug

/* Non-maskable interrupts: back to exception level with the normal vectors, a frame, and
 * the handler, which does not return. */
	.align	5
	.globl	entry_nmi
	.type	entry_nmi, @function
entry_nmi:
	mfc0	$k0, CP0_STATUS
	li	$k1, 0x00400004		/* BEV and ERL */
	or	$k0, $k0, $k1
	xor	$k0, $k0, $k1
	ori	$k0, $k0, 2		/* EXL */
	mtc0	$k0, CP0_STATUS
	ehb
	SAVE_ALL
	move	$4, $sp
	jal	exc_nmi
	nop
	.size	entry_nmi, . - entry_nmi

/* Cache errors, copied to the uncached alias of base + 0x100: kseg0 becomes uncached
 * before any cached code runs again, then the report. */
	.align	5
	.globl	entry_cache_error
	.globl	entry_cache_error_end
entry_cache_error:
	mfc0	$k0, CP0_CONFIG
	li	$k1, ~7
	and	$k0, $k0, $k1
	ori	$k0, $k0, 2
	mtc0	$k0, CP0_CONFIG
	ehb
	la	$k0, exc_cache_error
	jr	$k0
	nop
entry_cache_error_end:

	.section .bss
	.align	2
ejtag_k1_save:
	.space	4
