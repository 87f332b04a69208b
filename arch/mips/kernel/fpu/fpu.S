/*
 * The floating-point context: saving, loading and initialising the register file. The
 * processor runs its FPU in the 32-bit register mode (Status.FR clear), where each sdc1 or
 * ldc1 of an even register moves the pair f2k/f2k+1: slot 2k of the context holds it.
 * Callers have Status.CU1 set.
 */
	.set	noreorder
	.set	push
	.set	hardfloat
	.set	fp=32
	.text

/* fpu_context_save_regs(context a0): t0-t3 and ra are left alone for resume's sake. */
	.align	5
	.globl	fpu_context_save
	.globl	fpu_context_save_regs
	.type	fpu_context_save, @function
fpu_context_save:
fpu_context_save_regs:
	cfc1	$9, $31
	sdc1	$f0, 0($4)
	sdc1	$f2, 16($4)
	sdc1	$f4, 32($4)
	sdc1	$f6, 48($4)
	sdc1	$f8, 64($4)
	sdc1	$f10, 80($4)
	sdc1	$f12, 96($4)
	sdc1	$f14, 112($4)
	sdc1	$f16, 128($4)
	sdc1	$f18, 144($4)
	sdc1	$f20, 160($4)
	sdc1	$f22, 176($4)
	sdc1	$f24, 192($4)
	sdc1	$f26, 208($4)
	sdc1	$f28, 224($4)
	sdc1	$f30, 240($4)
	jr	$31
	sw	$9, 256($4)
	.size	fpu_context_save, . - fpu_context_save

	.align	5
	.globl	fpu_context_load
	.type	fpu_context_load, @function
fpu_context_load:
	lw	$9, 256($4)
	ldc1	$f0, 0($4)
	ldc1	$f2, 16($4)
	ldc1	$f4, 32($4)
	ldc1	$f6, 48($4)
	ldc1	$f8, 64($4)
	ldc1	$f10, 80($4)
	ldc1	$f12, 96($4)
	ldc1	$f14, 112($4)
	ldc1	$f16, 128($4)
	ldc1	$f18, 144($4)
	ldc1	$f20, 160($4)
	ldc1	$f22, 176($4)
	ldc1	$f24, 192($4)
	ldc1	$f26, 208($4)
	ldc1	$f28, 224($4)
	ldc1	$f30, 240($4)
	jr	$31
	ctc1	$9, $31
	.size	fpu_context_load, . - fpu_context_load

/* fpu_context_init(): CU1 on, FCSR 0, every register the signalling-NaN pattern. */
	.align	5
	.globl	fpu_context_init
	.type	fpu_context_init, @function
fpu_context_init:
	mfc0	$8, $12
	li	$9, 0x20000000
	or	$8, $8, $9
	mtc0	$8, $12
	ehb
	ctc1	$0, $31
	li	$8, -1
	.irp	r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	mtc1	$8, $f\r
	.endr
	jr	$31
	nop
	.size	fpu_context_init, . - fpu_context_init
	.set	pop
