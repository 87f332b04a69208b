/*
 * The Internet checksum (RFC 1071) over a buffer, and the copies that checksum what they
 * move. Sums are 32-bit one's-complement with end-around carry after every addition and are
 * never folded here; words are read in the processor's little-endian order.
 *
 * Alignment: a buffer (for the copies, a destination) starting at an odd address has its
 * first byte added shifted left by 8, which is where that byte sits in its memory halfword;
 * every later byte is likewise added at its memory position. The finished sum is then
 * byte-swapped within each halfword (wsbh), which folds to the same value an aligned buffer
 * would give. Since 2^16 = 1 modulo 0xffff, a byte's position within the word only matters
 * by its parity.
 *
 * Word loops: maddu rs, $1 with $1 = 1 adds a word into the 64-bit HI:LO accumulator, one
 * instruction a word with every carry kept in HI. HI:LO folds to HI + LO with end-around
 * carry, since 2^32 = 1 modulo 0xffffffff. HI and LO are the caller's to give up, and the
 * exception entry saves them, so a fault or an interrupt inside a loop keeps the sum.
 *
 * All routines follow the C calling convention and use only registers the caller gives up:
 * v0 sum, v1 "odd start", t0-t7 data, t8 the error word, t9 the source end, at carries
 * (1 inside the word loops), HI:LO the word loops' accumulator.
 */
/* fault.cpp's kernel::bad_user_address, by its C++ name. */
#include <asm/asm_extable.h>
#include <uapi/errno.h>

#define bad_user_address	_ZN6kernel16bad_user_addressE

	.set	noreorder
	.set	noat

/* sum += reg, with the carry out of bit 31 added back in. */
	.macro	ADDC sum, reg
	addu	\sum, \sum, \reg
	sltu	$1, \sum, \reg
	addu	\sum, \sum, $1
	.endm

/* sum += HI:LO, with the carries of both halves added back in; t0 and t1 are used. */
	.macro	ADDC_HILO sum
	mflo	$8
	mfhi	$9
	ADDC	\sum, $8
	ADDC	\sum, $9
	.endm

/* Eight aligned words from off(base) into t0-t7. */
	.macro	LW8 base, off
	.irp	r, 8, 9, 10, 11, 12, 13, 14, 15
	lw	$\r, (\off + 4 * (\r - 8))(\base)
	.endr
	.endm

/* The copies' block loads of t0-t7 from a0 and stores to a1, each with its fix-up. */
	.macro	EX_LW8
	.irp	r, 8, 9, 10, 11, 12, 13, 14, 15
	EX	lw, $\r, (4 * (\r - 8))($4), csum_copy_load_fault
	.endr
	.endm

	.macro	EX_LW8_UNALIGNED
	.irp	r, 8, 9, 10, 11, 12, 13, 14, 15
	EX	lwr, $\r, (4 * (\r - 8))($4), csum_copy_load_fault
	EX	lwl, $\r, (4 * (\r - 8) + 3)($4), csum_copy_load_fault
	.endr
	.endm

	.macro	EX_SW8
	.irp	r, 8, 9, 10, 11, 12, 13, 14, 15
	EX	sw, $\r, (4 * (\r - 8))($5), csum_copy_store_fault
	.endr
	.endm

/* HI:LO += t0 + ... + t7 ($1 = 1). */
	.macro	MADDU8
	.irp	r, 8, 9, 10, 11, 12, 13, 14, 15
	maddu	$\r, $1
	.endr
	.endm

/*
 * HI:LO += the buffer's whole 64-byte rounds from a0 ($1 = 1), two halves of eight words
 * each; a0 moves past them, a1 keeps the bytes left (a1 >= 64). t0-t7 and a3 are used.
 */
	.macro	SUM_ROUNDS
	li	$9, -64
	and	$9, $5, $9
	addu	$7, $4, $9
	addiu	$7, $7, -64		/* the last round's start: the loop steps in its delay slot */
	andi	$5, $5, 63
1:	LW8	$4, 0
	MADDU8
	LW8	$4, 32
	MADDU8
	bne	$4, $7, 1b
	addiu	$4, $4, 64
	.endm

/* HI:LO += the whole words left ($1 = 1), or on to done when there are none; a1 keeps the
 * bytes past them. t0 and a3 are used. */
	.macro	SUM_WORDS done
	srl	$8, $5, 2
	beqz	$8, \done
	sll	$8, $8, 2
	addu	$7, $4, $8
	andi	$5, $5, 3
1:	lw	$8, 0($4)
	addiu	$4, $4, 4
	bne	$4, $7, 1b
	maddu	$8, $1
	.endm

	.text

/*
 * csum_partial(buf a0, len a1, sum a2): the partial sum of the buffer added to sum. The
 * buffer is brought to a word boundary by one byte and one halfword, summed in rounds of 64
 * bytes, then single words, and the last halfword and byte.
 *
 * A buffer on a word boundary (headers mostly are) starts the accumulator with sum, since
 * no byte swap comes after, and a whole number of words returns from the word loop. Any
 * order of end-around-carry additions gives the same word: 0 only when every addend is 0,
 * otherwise the one value in 1..0xffffffff of the residue.
 */
	.align	5
	.globl	csum_partial
	.type	csum_partial, @function
csum_partial:
	andi	$8, $4, 3
	bnez	$8, csum_unaligned
	sltiu	$9, $5, 64
	mtlo	$6			/* HI:LO = sum */
	mthi	$0
	bnez	$9, csum_aligned_words
	li	$1, 1
csum_aligned_blocks:
	SUM_ROUNDS
csum_aligned_words:
	SUM_WORDS 2f
2:	mflo	$2
	bnez	$5, csum_aligned_tail
	mfhi	$8
	addu	$2, $2, $8		/* ADDC, its last step in the delay slot */
	sltu	$1, $2, $8
	jr	$31
	addu	$2, $2, $1
csum_aligned_tail:			/* sum is in already: the tail adds nothing more */
	ADDC	$2, $8
	move	$3, $0
	b	csum_halfword
	move	$6, $0
csum_unaligned:
	move	$2, $0
	beqz	$5, csum_finish
	move	$3, $0
	andi	$3, $4, 1
	beqz	$3, 1f
	nop
	lbu	$8, 0($4)
	addiu	$4, $4, 1
	addiu	$5, $5, -1
	sll	$2, $8, 8
1:	andi	$8, $4, 2
	beqz	$8, csum_blocks_check
	sltiu	$8, $5, 2
	bnez	$8, csum_last_byte
	nop
	lhu	$8, 0($4)
	addiu	$4, $4, 2
	addiu	$5, $5, -2
	ADDC	$2, $8
csum_blocks_check:			/* the loops run to an end address in a3; a1 keeps the rest */
	sltiu	$8, $5, 4
	bnez	$8, csum_halfword
	mtlo	$2			/* the sum so far enters the accumulator */
	mthi	$0
	sltiu	$8, $5, 64
	bnez	$8, csum_words
	li	$1, 1
csum_blocks:
	SUM_ROUNDS
csum_words:
	SUM_WORDS csum_words_done
csum_words_done:			/* v0 = HI:LO, folded */
	mflo	$2
	mfhi	$8
	ADDC	$2, $8
csum_halfword:
	sltiu	$8, $5, 2
	bnez	$8, csum_last_byte
	nop
	lhu	$8, 0($4)
	addiu	$4, $4, 2
	addiu	$5, $5, -2
	ADDC	$2, $8
csum_last_byte:				/* at an even address: the low byte of its halfword */
	beqz	$5, csum_finish
	nop
	lbu	$8, 0($4)
	ADDC	$2, $8
csum_finish:
	beqz	$3, 2f
	nop
	wsbh	$2, $2
2:	ADDC	$2, $6
	jr	$31
	nop
	.size	csum_partial, . - csum_partial

/*
 * __csum_partial_copy_kernel(src a0, dst a1, len a2, sum a3, error word 16(sp)) and
 * csum_partial_copy_nocheck(src a0, dst a1, len a2, sum a3): copy and return the partial sum
 * of the bytes copied added to sum. The destination is aligned first (its alignment decides
 * the byte positions, as for csum_partial); then 32-byte blocks and single words, read
 * with lwr/lwl when the source is not aligned too; then the tail. Both ends on word
 * boundaries go straight to the blocks, and whole blocks finish from their loop.
 *
 * Faults: a block does all its loads before its first store, and the pointers and the count
 * only advance after its sums, so at a load fault a0/a1/a2 name the first byte of the block
 * not yet copied. The source fix-up copies and sums byte by byte up to the faulting address,
 * zeroes the rest of the destination and stores -EFAULT in the error word; a destination
 * fault stores -EFAULT and returns -1. The nocheck form has no error word (t8 = 0). The
 * word loops sum into HI:LO, cleared on entry; the finish, where the fix-up ends too, folds
 * it into v0.
 */
	.align	5
	.globl	csum_partial_copy_nocheck
	.type	csum_partial_copy_nocheck, @function
csum_partial_copy_nocheck:
	b	csum_copy_start
	move	$24, $0
	.size	csum_partial_copy_nocheck, . - csum_partial_copy_nocheck

	.globl	__csum_partial_copy_kernel
	.globl	__csum_partial_copy_from_user
	.globl	__csum_partial_copy_to_user
	.type	__csum_partial_copy_kernel, @function
	.type	__csum_partial_copy_from_user, @function
	.type	__csum_partial_copy_to_user, @function
__csum_partial_copy_kernel:
__csum_partial_copy_from_user:
__csum_partial_copy_to_user:
	lw	$24, 16($29)
csum_copy_start:
	addu	$25, $4, $6
	or	$8, $4, $5
	andi	$8, $8, 3
	multu	$0, $0			/* HI:LO = 0 */
	move	$2, $0
	bnez	$8, csum_copy_unaligned
	move	$3, $0
	sltiu	$8, $6, 32		/* both on word boundaries: straight to the loops */
	b	csum_copy_aligned
	li	$1, 1
csum_copy_unaligned:
	beqz	$6, csum_copy_finish
	andi	$3, $5, 1
	beqz	$3, 1f
	nop
	EX	lbu, $8, 0($4), csum_copy_load_fault
	EX	sb, $8, 0($5), csum_copy_store_fault
	sll	$2, $8, 8
	addiu	$4, $4, 1
	addiu	$5, $5, 1
	addiu	$6, $6, -1
1:	andi	$8, $5, 2
	beqz	$8, csum_copy_dst_aligned
	sltiu	$8, $6, 2
	bnez	$8, csum_copy_last_byte
	nop
	EX	lbu, $8, 0($4), csum_copy_load_fault
	EX	lbu, $9, 1($4), csum_copy_load_fault
	sll	$9, $9, 8
	or	$8, $8, $9
	EX	sh, $8, 0($5), csum_copy_store_fault
	ADDC	$2, $8
	addiu	$4, $4, 2
	addiu	$5, $5, 2
	addiu	$6, $6, -2
csum_copy_dst_aligned:			/* the loops run to a source end address in a2 */
	li	$1, 1
	andi	$8, $4, 3
	bnez	$8, csum_copy_unaligned_src
	sltiu	$8, $6, 32
csum_copy_aligned:
	bnez	$8, csum_copy_words
	li	$9, -32
	and	$9, $6, $9
	addu	$6, $4, $9
csum_copy_blocks:
	EX_LW8
	EX_SW8
	MADDU8
	addiu	$4, $4, 32
	bne	$4, $6, csum_copy_blocks
	addiu	$5, $5, 32
	subu	$6, $25, $4		/* the bytes left */
	beqz	$6, csum_copy_finish
csum_copy_words:
	srl	$8, $6, 2
	beqz	$8, csum_copy_halfword
	sll	$8, $8, 2
	addu	$9, $4, $8
	andi	$6, $6, 3
1:	EX	lw, $8, 0($4), csum_copy_load_fault
	EX	sw, $8, 0($5), csum_copy_store_fault
	maddu	$8, $1
	addiu	$4, $4, 4
	bne	$4, $9, 1b
	addiu	$5, $5, 4
	b	csum_copy_halfword
	nop
csum_copy_unaligned_src:		/* aligned stores, each word read in two halves */
	sltiu	$8, $6, 32
	bnez	$8, csum_copy_unaligned_words
	li	$9, -32
	and	$9, $6, $9
	addu	$6, $4, $9
csum_copy_unaligned_blocks:		/* as the aligned blocks: all loads before the stores */
	EX_LW8_UNALIGNED
	EX_SW8
	MADDU8
	addiu	$4, $4, 32
	bne	$4, $6, csum_copy_unaligned_blocks
	addiu	$5, $5, 32
	subu	$6, $25, $4
csum_copy_unaligned_words:
	srl	$8, $6, 2
	beqz	$8, csum_copy_halfword
	sll	$8, $8, 2
	addu	$9, $4, $8
	andi	$6, $6, 3
1:	EX	lwr, $8, 0($4), csum_copy_load_fault
	EX	lwl, $8, 3($4), csum_copy_load_fault
	EX	sw, $8, 0($5), csum_copy_store_fault
	maddu	$8, $1
	addiu	$4, $4, 4
	bne	$4, $9, 1b
	addiu	$5, $5, 4
csum_copy_halfword:			/* the destination is even from here on */
	sltiu	$8, $6, 2
	bnez	$8, csum_copy_last_byte
	nop
	EX	lbu, $8, 0($4), csum_copy_load_fault
	EX	lbu, $9, 1($4), csum_copy_load_fault
	sll	$9, $9, 8
	or	$8, $8, $9
	EX	sh, $8, 0($5), csum_copy_store_fault
	ADDC	$2, $8
	addiu	$4, $4, 2
	addiu	$5, $5, 2
	addiu	$6, $6, -2
csum_copy_last_byte:
	beqz	$6, csum_copy_finish
	nop
	EX	lbu, $8, 0($4), csum_copy_load_fault
	EX	sb, $8, 0($5), csum_copy_store_fault
	ADDC	$2, $8
csum_copy_finish:
	ADDC_HILO $2
	beqz	$3, 2f
	addu	$8, $2, $7		/* ADDC sum, its first step in the delay slot */
	wsbh	$2, $2
	addu	$8, $2, $7
2:	sltu	$1, $8, $7
	jr	$31
	addu	$2, $8, $1

/*
 * A source load faulted. The bytes of the unfinished block before the faulting byte are
 * readable: copy and sum them one by one (each at its destination position; a second fault
 * ends the loop), then zero the destination bytes that were not copied, so that no stale
 * data survives a short copy, and report -EFAULT.
 */
csum_copy_load_fault:
	lui	$8, %hi(bad_user_address)
	lw	$8, %lo(bad_user_address)($8)
csum_copy_fault_bytes:
	sltu	$9, $4, $8
	beqz	$9, csum_copy_fault_zero
	nop
	EX	lbu, $9, 0($4), csum_copy_fault_zero
	EX	sb, $9, 0($5), csum_copy_store_fault
	andi	$10, $5, 1
	sll	$10, $10, 3
	sllv	$9, $9, $10
	ADDC	$2, $9
	addiu	$4, $4, 1
	b	csum_copy_fault_bytes
	addiu	$5, $5, 1
csum_copy_fault_zero:
	subu	$9, $25, $4
csum_copy_zero_fill:
	beqz	$9, csum_copy_fault_report
	addiu	$9, $9, -1
	addu	$10, $5, $9
	b	csum_copy_zero_fill
	sb	$0, 0($10)
csum_copy_fault_report:
	beqz	$24, csum_copy_finish
	li	$9, -EFAULT
	b	csum_copy_finish
	sw	$9, 0($24)

/* A destination store faulted: the sum means nothing any more. */
csum_copy_store_fault:
	beqz	$24, 3f
	li	$9, -EFAULT
	sw	$9, 0($24)
3:	jr	$31
	li	$2, -1
	.size	__csum_partial_copy_kernel, . - __csum_partial_copy_kernel

/*
 * csum_copy_frame_shifted(dst a0, src a1, length a2): a received frame's copy into a buffer
 * that starts two bytes past a word boundary, which aligns what follows the 14-byte link
 * header; returns the sum of the bytes past the link header, unfolded. For a driver's copy
 * out of its ring buffers, where nothing can fault. The copy moves whole words from the
 * boundary before dst, and from as far before src (read with lwr/lwl): the two bytes before
 * dst and up to three after its end take the source's neighbours. length > 14.
 *
 * Words 0-3 (alignment bytes and link header) are copied unsummed. The last word is taken
 * next, so that its bytes past the frame are masked out of its sum before the body starts
 * HI:LO with it. The body between runs in rounds of sixteen words to the source's end
 * address; its words beyond whole rounds (r of them) are the first round's: the walk
 * enters the round r words before its end with both pointers set back by the 16 - r words
 * it skips, so a short frame pays four instructions a word, as a long one does.
 */
	.macro	COPY_SUM_WORD off
	lwr	$8, \off($5)
	lwl	$8, (\off + 3)($5)
	sw	$8, \off($4)
	maddu	$8, $1
	.endm

	.align	5
	.globl	csum_copy_frame_shifted
	.type	csum_copy_frame_shifted, @function
csum_copy_frame_shifted:
	addiu	$5, $5, -2		/* both from the word boundary before dst */
	addiu	$4, $4, -2
	addiu	$6, $6, 2		/* the bytes from there */
	lwr	$8, 0($5)
	lwl	$8, 3($5)
	lwr	$9, 4($5)
	lwl	$9, 7($5)
	lwr	$10, 8($5)
	lwl	$10, 11($5)
	lwr	$11, 12($5)
	lwl	$11, 15($5)
	sw	$8, 0($4)
	sw	$9, 4($4)
	sw	$10, 8($4)
	sw	$11, 12($4)
	addiu	$7, $6, -1
	ins	$7, $0, 0, 2		/* the last word's offset */
	addu	$9, $5, $7		/* its source, where the body ends */
	lwr	$12, 0($9)
	lwl	$12, 3($9)
	addu	$3, $4, $7
	sw	$12, 0($3)
	sll	$3, $6, 3
	subu	$3, $0, $3		/* srlv takes its low five bits: 8 * the bytes past the frame */
	li	$2, -1
	srlv	$2, $2, $3
	and	$12, $12, $2
	li	$1, 1
	multu	$12, $1			/* HI:LO = the last word's frame bytes */
	addiu	$8, $7, -16		/* the body's bytes, from word 4 */
	andi	$8, $8, 63		/* 4 * r */
	addiu	$10, $8, -48		/* both pointers from word 4 back by 4 * (16 - r) */
	addu	$5, $5, $10
	sll	$8, $8, 2		/* each word's step is four instructions, 16 bytes */
	lui	$11, %hi(2f)
	addiu	$11, $11, %lo(2f)
	subu	$11, $11, $8
	jr	$11
	addu	$4, $4, $10
1:	.irp	off, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60
	COPY_SUM_WORD \off
	.endr
2:	addiu	$5, $5, 64
	bne	$5, $9, 1b
	addiu	$4, $4, 64
	mflo	$2
	mfhi	$8
	addu	$2, $2, $8		/* ADDC, its last step in the delay slot */
	sltu	$1, $2, $8
	jr	$31
	addu	$2, $2, $1
	.size	csum_copy_frame_shifted, . - csum_copy_frame_shifted
