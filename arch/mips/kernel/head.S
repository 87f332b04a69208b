/*
 * The kernel's entry point. The boot loader jumps here in kernel mode with the boot
 * arguments in a0-a3 and the board-information pointer in k0, which nothing here touches.
 * The first instruction of the kernel text is the jump to the entry proper.
 */
#define CP0_STATUS	$12
#define CP0_CONTEXT	$4
#define ST_CU0		0x10000000
#define THREAD_SIZE	8192
#define FRAME_SIZE	184	/* one exception_frame */

	.set	noreorder
	.section .text.head, "ax"
	.globl	kernel_text_start
kernel_text_start:
	j	boot_entry
	nop

	.text
	.globl	boot_entry
	.ent	boot_entry
boot_entry:
	/* Kernel mode, interrupts off, coprocessor 0 usable. */
	mfc0	$t0, CP0_STATUS
	li	$t1, ST_CU0
	or	$t0, $t0, $t1
	ori	$t0, $t0, 0x1f
	xori	$t0, $t0, 0x1f
	mtc0	$t0, CP0_STATUS
	ehb

	/* Continue at the linked address, whatever address the jump came through. */
	la	$t0, 1f
	jr	$t0
	nop
1:
	/* Zero-initialised data, word by word. */
	la	$t0, __bss_start
	la	$t1, __bss_stop
2:	beq	$t0, $t1, 3f
	nop
	sw	$zero, 0($t0)
	b	2b
	addiu	$t0, $t0, 4
3:
	la	$t0, boot_args
	sw	$a0, 0($t0)
	sw	$a1, 4($t0)
	sw	$a2, 8($t0)
	sw	$a3, 12($t0)

	mtc0	$zero, CP0_CONTEXT

	/*
	 * $gp: the boot task's thread information. entry_kernel_sp is the stack top less its
	 * 32-byte reserve, where the entry from user mode builds its frame; boot_main starts
	 * below that frame and four argument slots.
	 */
	la	$gp, init_thread_union
	li	$t0, THREAD_SIZE - 32
	addu	$t0, $gp, $t0
	la	$t1, entry_kernel_sp
	sw	$t0, 0($t1)
	addiu	$sp, $t0, -(FRAME_SIZE + 16)
	j	boot_main
	nop
	.end	boot_entry
