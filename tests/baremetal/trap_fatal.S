/*
 * Exception entry for programs that expect none: report the fault on the console and stop
 * with status 1. Runs on its own stack, since the program's may be what broke.
 */
	.text
	.set noreorder

	.globl exception_entry_refill
exception_entry_refill:
	b	report
	li	$7, 1
	.globl exception_entry_general
exception_entry_general:
	li	$7, 0
report:
	la	$sp, trap_stack_top
	mfc0	$4, $13			/* Cause */
	mfc0	$5, $14			/* EPC */
	jal	trap_report
	mfc0	$6, $8			/* BadVAddr */
1:	b	1b
	nop

	.bss
	.balign 16
	.space 1024
trap_stack_top:
