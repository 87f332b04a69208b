/*
 * thread_clone(flags, stack, parent_tid, tls, child_tid): clone (4120) whose child calls the
 * function and argument stored at the bottom of its new stack, then exits with the result.
 * The parent gets the child's identifier or the negative error number.
 */
	.set	noreorder
	.section .text.thread_clone, "ax", @progbits
	.globl	thread_clone
	.type	thread_clone, @function
thread_clone:
	li	$2, 4120
	syscall
	bnez	$7, 1f
	nop
	beqz	$2, 2f
	nop
	jr	$31
	nop
1:	jr	$31
	negu	$2, $2
2:	lw	$25, 0($29)
	lw	$4, 4($29)
	jalr	$25
	nop
	move	$4, $2
	li	$2, 4001
	syscall
3:	b	3b
	nop
	.size	thread_clone, . - thread_clone
