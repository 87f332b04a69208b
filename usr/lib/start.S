/*
 * The first code of a test program. The kernel enters here in user mode with the stack
 * pointer at the top of the program's stack; the static constructors run, then main, whose
 * result becomes the exit status of exit_group, which does not return.
 */
#include <uapi/unistd.h>

/* The numbers as assembler symbols (the header gives C its enumeration only). */
#define NR_SYMBOL(nr, name) .equ __NR_##name, nr;
VEMLO_O32_SYSCALLS(NR_SYMBOL)

	.set	noreorder
	.section .text.start, "ax", @progbits
	.globl	_start
	.type	_start, @function
_start:
	lui	$8, %hi(usr_initial_sp)	/* argc, argv, envp and the auxiliary vector lie here */
	sw	$sp, %lo(usr_initial_sp)($8)
	move	$fp, $0
	move	$ra, $0
	addiu	$sp, $sp, -32		/* o32: a home area for main's four register arguments */
	jal	usr_run_constructors
	nop
	jal	main
	nop
	move	$4, $2
	li	$2, __NR_exit_group
	syscall
1:	b	1b
	nop
	.size	_start, . - _start

	.section .bss.usr_initial_sp, "aw", @nobits
	.balign	4
	.globl	usr_initial_sp
usr_initial_sp:
	.space	4
