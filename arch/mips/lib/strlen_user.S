/*
 * __strlen_user_asm (also __strlen_kernel_asm): string a0. v0 = the length of the string
 * including its NUL, or 0 on a fault. The address limit of thread_info (at gp + 24) is
 * tested for every byte, not only the first: a string that starts in user memory and runs
 * on past its end must not be measured through the kernel's memory. The C calling
 * convention holds; t0-t2 are used.
 */
#include <asm/asm_extable.h>

	.set	noreorder

	.text
	.align	5
	.globl	__strlen_user_asm
	.globl	__strlen_kernel_asm
	.type	__strlen_user_asm, @function
	.type	__strlen_kernel_asm, @function
__strlen_user_asm:
__strlen_kernel_asm:
	lw	$9, 24($28)
	move	$8, $4
1:	and	$10, $9, $8
	bnez	$10, strlen_fault
	nop
	EX	lbu, $10, 0($8), strlen_fault
	bnez	$10, 1b
	addiu	$8, $8, 1
	jr	$31
	subu	$2, $8, $4
strlen_fault:
	jr	$31
	move	$2, $0
	.size	__strlen_user_asm, . - __strlen_user_asm
