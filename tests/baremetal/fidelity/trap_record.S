/*
 * Exception entry of the fidelity programs: record Cause, EPC, BadVAddr and the vector in
 * fidelity_exc_table, then resume after the faulting instruction. A fault in a delay slot
 * (Cause.BD, EPC at the branch) resumes at fidelity_resume_bd, which the stream sets
 * beforehand. Only k0 and k1 are touched.
 */
	.text
	.set noreorder
	.set noat

#define EXC_MAX		32

.macro record_and_resume vector
	la	$26, fidelity_exc_count
	lw	$27, 0($26)
	addiu	$27, $27, 1
	sw	$27, 0($26)
	addiu	$27, $27, -1
	sltiu	$26, $27, EXC_MAX
	beqz	$26, 2f
	sll	$27, $27, 4
	la	$26, fidelity_exc_table
	addu	$26, $26, $27
	mfc0	$27, $13
	sw	$27, 0($26)
	mfc0	$27, $14
	sw	$27, 4($26)
	mfc0	$27, $8
	sw	$27, 8($26)
	li	$27, \vector
	sw	$27, 12($26)
2:	mfc0	$27, $13
	bltz	$27, 3f			/* Cause.BD */
	nop
	mfc0	$27, $14
	b	4f
	addiu	$27, $27, 4
3:	la	$27, fidelity_resume_bd
	lw	$27, 0($27)
4:	mtc0	$27, $14
	ehb
	eret
.endm

	.globl exception_entry_refill
exception_entry_refill:
	record_and_resume 0x000

	.globl exception_entry_general
exception_entry_general:
	record_and_resume 0x180
