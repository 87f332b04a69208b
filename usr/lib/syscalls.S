/*
 * One stub per o32 system call, generated from the number table: sys_<name> puts the number
 * into v0 and traps. Arguments one to four are already in a0-a3 and five to eight on the
 * caller's stack at +16 to +28, where the kernel reads them, since the stub leaves the stack
 * pointer alone. A set a3 turns v0 into the negative error number (t0 carries it). Every
 * stub has a section of its own so that a program links only the calls it makes.
 *
 * sys_call_raw(record) makes any call and hands back v0, v1 and a3 untouched, for tests of
 * the convention itself.
 */
#include <uapi/unistd.h>

	.set	noreorder

#define SYSCALL_STUB(nr, name)					\
	.section .text.sys_##name, "ax", @progbits;		\
	.globl	sys_##name;					\
	.type	sys_##name, @function;				\
sys_##name:							\
	li	$2, nr;						\
	syscall;						\
	negu	$8, $2;						\
	jr	$31;						\
	movn	$2, $8, $7;					\
	.size	sys_##name, . - sys_##name;

VEMLO_O32_SYSCALLS(SYSCALL_STUB)

/* record: number, eight arguments, then v0, v1 and a3 as the call left them. */
	.section .text.sys_call_raw, "ax", @progbits
	.globl	sys_call_raw
	.type	sys_call_raw, @function
sys_call_raw:
	addiu	$sp, $sp, -40
	sw	$16, 32($sp)
	sw	$31, 36($sp)
	move	$16, $4
	lw	$8, 20($16)
	lw	$9, 24($16)
	lw	$10, 28($16)
	lw	$11, 32($16)
	sw	$8, 16($sp)
	sw	$9, 20($sp)
	sw	$10, 24($sp)
	sw	$11, 28($sp)
	lw	$2, 0($16)
	lw	$4, 4($16)
	lw	$5, 8($16)
	lw	$6, 12($16)
	lw	$7, 16($16)
	syscall
	sw	$2, 36($16)
	sw	$3, 40($16)
	sw	$7, 44($16)
	lw	$16, 32($sp)
	lw	$31, 36($sp)
	jr	$31
	addiu	$sp, $sp, 40
	.size	sys_call_raw, . - sys_call_raw
