/*
 * Test fixtures of the FPU suite: the whole register file and FCSR as 33 words.
 *
 * fpu_regs_write(const u32 values[33]): f0-f31 from values[0..31], FCSR from values[32].
 * fpu_regs_read(u32 out[33]): the reverse; its first instruction is an FP one, so with
 * Status.CU1 clear the read starts with the coprocessor-unusable exception.
 */
	.set	noreorder
	.set	push
	.set	hardfloat
	.set	fp=32
	.text

	.globl	fpu_regs_write
	.type	fpu_regs_write, @function
fpu_regs_write:
	.irp	r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	lw	$8, (\r * 4)($4)
	mtc1	$8, $f\r
	.endr
	lw	$8, 128($4)
	ctc1	$8, $31
	jr	$31
	nop
	.size	fpu_regs_write, . - fpu_regs_write

	.globl	fpu_regs_read
	.type	fpu_regs_read, @function
fpu_regs_read:
	cfc1	$8, $31
	sw	$8, 128($4)
	.irp	r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	mfc1	$8, $f\r
	sw	$8, (\r * 4)($4)
	.endr
	jr	$31
	nop
	.size	fpu_regs_read, . - fpu_regs_read
	.set	pop
