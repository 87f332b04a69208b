/*
 * Test fixtures of the system-call and switch suites.
 *
 * syscall_probe_run(probe): makes one system call as a user entry would arrive: CU0 clear
 * (so the entry builds its frame below entry_kernel_sp, which the test points at a stack
 * of its own), the probe's v0, a0-a3 and stack pointer in place, interrupts off until the
 * entry turns them on. Afterwards v0, v1 and a3 go back into the probe.
 *
 * syscall_probe_run_kernel(probe): the same with CU0 kept, as a call from kernel mode: the
 * entry builds its frame right below the probe's stack pointer.
 *
 * switch_probe(prev, next, next_ti, saved): loads s0-s7 and fp with a pattern, switches to
 * next with resume, and once switched back stores s0-s7 and fp into saved[0..8].
 */
	.set	noreorder
	.text

	.globl	syscall_probe_run_kernel
	.type	syscall_probe_run_kernel, @function
syscall_probe_run_kernel:
	b	1f
	li	$10, ~0x00000001	/* IE only */
	.size	syscall_probe_run_kernel, . - syscall_probe_run_kernel

	.globl	syscall_probe_run
	.type	syscall_probe_run, @function
syscall_probe_run:
	li	$10, ~0x10000001	/* CU0 and IE */
1:	addiu	$sp, $sp, -32
	sw	$16, 16($sp)
	sw	$17, 20($sp)
	sw	$18, 24($sp)
	sw	$31, 28($sp)
	move	$16, $4
	move	$17, $sp
	mfc0	$18, $12
	and	$8, $18, $10
	lw	$2, 0($16)
	lw	$5, 8($16)
	lw	$6, 12($16)
	lw	$7, 16($16)
	lw	$9, 20($16)
	mtc0	$8, $12
	ehb
	lw	$4, 4($16)
	move	$sp, $9
	syscall
	move	$sp, $17
	mtc0	$18, $12
	ehb
	sw	$2, 24($16)
	sw	$3, 28($16)
	sw	$7, 32($16)
	lw	$16, 16($sp)
	lw	$17, 20($sp)
	lw	$18, 24($sp)
	lw	$31, 28($sp)
	jr	$31
	addiu	$sp, $sp, 32
	.size	syscall_probe_run, . - syscall_probe_run

	.globl	switch_probe
	.type	switch_probe, @function
switch_probe:
	addiu	$sp, $sp, -56
	sw	$16, 16($sp)
	sw	$17, 20($sp)
	sw	$18, 24($sp)
	sw	$19, 28($sp)
	sw	$20, 32($sp)
	sw	$21, 36($sp)
	sw	$22, 40($sp)
	sw	$23, 44($sp)
	sw	$30, 48($sp)
	sw	$31, 52($sp)
	sw	$7, 12($sp)
	li	$16, 0x51000010
	li	$17, 0x51000011
	li	$18, 0x51000012
	li	$19, 0x51000013
	li	$20, 0x51000014
	li	$21, 0x51000015
	li	$22, 0x51000016
	li	$23, 0x51000017
	li	$30, 0x5100001e
	jal	resume
	li	$7, 0
	lw	$8, 12($sp)
	sw	$16, 0($8)
	sw	$17, 4($8)
	sw	$18, 8($8)
	sw	$19, 12($8)
	sw	$20, 16($8)
	sw	$21, 20($8)
	sw	$22, 24($8)
	sw	$23, 28($8)
	sw	$30, 32($8)
	lw	$16, 16($sp)
	lw	$17, 20($sp)
	lw	$18, 24($sp)
	lw	$19, 28($sp)
	lw	$20, 32($sp)
	lw	$21, 36($sp)
	lw	$22, 40($sp)
	lw	$23, 44($sp)
	lw	$30, 48($sp)
	lw	$31, 52($sp)
	jr	$31
	addiu	$sp, $sp, 56
	.size	switch_probe, . - switch_probe
