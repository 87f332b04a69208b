/*
 * Register-level frame of a fidelity run. fidelity_run saves the caller's registers, loads
 * every register from fidelity_init (HI and LO too) and jumps to the stream; the stream ends
 * at fidelity_stream_done, which stores every register into fidelity_regs using k0/k1 only
 * and returns to the caller.
 */
	.section .text.stream, "ax"
	.set noreorder
	.set noat

	.globl fidelity_run
	.type fidelity_run, @function
fidelity_run:
	la	$8, fidelity_host
	sw	$16, 0($8)
	sw	$17, 4($8)
	sw	$18, 8($8)
	sw	$19, 12($8)
	sw	$20, 16($8)
	sw	$21, 20($8)
	sw	$22, 24($8)
	sw	$23, 28($8)
	sw	$28, 32($8)
	sw	$29, 36($8)
	sw	$30, 40($8)
	sw	$31, 44($8)

	la	$1, fidelity_init
	lw	$8, 128($1)
	mthi	$8
	lw	$8, 132($1)
	mtlo	$8
	.irp r, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
	lw	$\r, (\r * 4)($1)
	.endr
	j	fidelity_stream
	lw	$1, 4($1)

	.globl fidelity_stream_done
fidelity_stream_done:
	la	$26, fidelity_regs
	.irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
	sw	$\r, (\r * 4)($26)
	.endr
	mfhi	$27
	sw	$27, 128($26)
	mflo	$27
	sw	$27, 132($26)

	la	$8, fidelity_host
	lw	$16, 0($8)
	lw	$17, 4($8)
	lw	$18, 8($8)
	lw	$19, 12($8)
	lw	$20, 16($8)
	lw	$21, 20($8)
	lw	$22, 24($8)
	lw	$23, 28($8)
	lw	$28, 32($8)
	lw	$29, 36($8)
	lw	$30, 40($8)
	lw	$31, 44($8)
	jr	$31
	nop
	.size fidelity_run, . - fidelity_run

	/* At 0x80180000 on both machines (link.ld). */
	.section .fidelity, "aw", @nobits
	.balign 16
	.globl fidelity_scratch, fidelity_init, fidelity_regs
	.globl fidelity_exc_count, fidelity_exc_table, fidelity_resume_bd
fidelity_scratch:	.space 4096
fidelity_init:		.space 34 * 4
fidelity_regs:		.space 34 * 4
fidelity_exc_count:	.space 4
fidelity_resume_bd:	.space 4
	.balign 16
fidelity_exc_table:	.space 32 * 16
fidelity_host:		.space 12 * 4
