/*
 * Entry for both machines. Whatever state the boot code left (the comparison machine enters
 * with the reset Status: BEV and ERL set), the program starts from the same one: kernel mode,
 * interrupts off, normal exception vectors, every TLB entry invalid, a stack, a clear bss and
 * the two vectors at 0x80000000 (TLB refill) and 0x80000180 (general) pointing at the handler
 * the program links (exception_entry_refill / exception_entry_general).
 */
	.section .text.start, "ax"
	.set noreorder
	.set noat

#define CP0_INDEX	$0
#define CP0_ENTRYLO0	$2
#define CP0_ENTRYLO1	$3
#define CP0_PAGEMASK	$5
#define CP0_WIRED	$6
#define CP0_ENTRYHI	$10
#define CP0_STATUS	$12
#define CP0_CAUSE	$13

#define STATUS_CU0	0x10000000

	.globl _start
	.type _start, @function
_start:
	/* Clearing ERL matters: with it set kuseg is unmapped and faults differ. */
	li	$8, STATUS_CU0
	mtc0	$8, CP0_STATUS
	mtc0	$0, CP0_CAUSE
	ehb

	/*
	 * TLB contents are undefined after reset. Each entry gets a distinct kseg0 VPN2, which
	 * can never match a mapped address, so any kuseg access takes the refill vector.
	 */
	mfc0	$8, $16, 1
	ext	$9, $8, 25, 6		/* Config1.MMUSize: entries - 1 */
	mtc0	$0, CP0_ENTRYLO0
	mtc0	$0, CP0_ENTRYLO1
	mtc0	$0, CP0_PAGEMASK
	mtc0	$0, CP0_WIRED
	lui	$10, 0x8000
1:	mtc0	$9, CP0_INDEX
	sll	$11, $9, 13
	addu	$11, $11, $10
	mtc0	$11, CP0_ENTRYHI
	ehb
	tlbwi
	bnez	$9, 1b
	addiu	$9, $9, -1
	mtc0	$0, CP0_ENTRYHI
	ehb

	la	$sp, __stack_top

	la	$8, __bss_start
	la	$9, __bss_end
2:	beq	$8, $9, 3f
	nop
	sw	$0, 0($8)
	b	2b
	addiu	$8, $8, 4
3:
	la	$8, refill_stub
	li	$9, 0x80000000
	jal	install_vector
	nop
	la	$8, general_stub
	li	$9, 0x80000180
	jal	install_vector
	nop

	/* a0-a3 still hold what the boot code passed. */
	jal	main
	nop
	jal	machine_exit
	move	$4, $2
4:	b	4b
	nop
	.size _start, . - _start

/*
 * Copies a two-word jump stub from $8 to the vector at $9, then pushes it out of the data
 * cache and drops any stale instruction-cache line so that the fetch sees it.
 */
install_vector:
	lw	$10, 0($8)
	lw	$11, 4($8)
	sw	$10, 0($9)
	sw	$11, 4($9)
	cache	0x15, 0($9)		/* Hit_Writeback_Inv_D */
	sync
	cache	0x10, 0($9)		/* Hit_Invalidate_I */
	jr.hb	$ra
	nop

	/* Copied to the vectors; j keeps the upper address bits, all of kseg0 here. */
refill_stub:
	j	exception_entry_refill
	nop
general_stub:
	j	exception_entry_general
	nop
