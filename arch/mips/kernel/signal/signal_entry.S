/*
 * sigreturn and rt_sigreturn: the handler's return through the trampoline. s0-s7 and fp are
 * stored into the frame first, so that the whole register set can be replaced by the one
 * saved in the signal frame; the C half then leaves through syscall_return itself, never
 * through the system-call result path (which would overwrite v0 and a3).
 */
#include "../traps/stackframe.h"

	.set	noreorder
	.set	noat
	.text

	.align	3
	.globl	sys_sigreturn
	.type	sys_sigreturn, @function
sys_sigreturn:
	SAVE_STATIC
	j	sigreturn_frame
	move	$4, $sp
	.size	sys_sigreturn, . - sys_sigreturn

	.align	3
	.globl	sys_rt_sigreturn
	.type	sys_rt_sigreturn, @function
sys_rt_sigreturn:
	SAVE_STATIC
	j	rt_sigreturn_frame
	move	$4, $sp
	.size	sys_rt_sigreturn, . - sys_rt_sigreturn
