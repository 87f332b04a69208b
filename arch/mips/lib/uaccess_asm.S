/*
 * The user-memory primitives: copy, clear, string length and string copy where one side may
 * be a user address. Every access that may fault has an exception-table entry; the fault
 * handler stores the faulting address in bad_user_address and resumes at the fix-up, which
 * finishes the routine with a defined result instead of an oops.
 *
 * Register use (not the C convention; the inline wrappers in uaccess.cpp name every
 * clobber): a0 destination, a1 source, a2 length, at the source end (src + len, set by the
 * caller for the copy), t0-t7 data, t8 a loop's end, t9 "zero the destination on a load
 * fault", v0 result. The pointers a0/a1 are only advanced after a block's stores, so at any
 * fault they name the first byte of the block that is not yet complete; the fix-ups take
 * the count left from at.
 */
/* fault.cpp's kernel::bad_user_address, by its C++ name. */
#include <asm/asm_extable.h>

#define bad_user_address	_ZN6kernel16bad_user_addressE

	.set	noreorder
	.set	noat

/* 32 bytes at a1 + off to a0 + off: eight loads, then eight stores. A fault in the second
 * block of a round finds the pointers at the round's start: the load fix-up copies the
 * first block again byte by byte (the same bytes), the store fix-up counts it as stored. */
	.macro	BLOCK_COPY off
	.irp	r, 8, 9, 10, 11, 12, 13, 14, 15
	EX	lw, $\r, (\off + 4 * (\r - 8))($5), copy_load_fault
	.endr
	.irp	r, 8, 9, 10, 11, 12, 13, 14, 15
	EX	sw, $\r, (\off + 4 * (\r - 8))($4), copy_store_fault
	.endr
	.endm

	.text

/*
 * __copy_user: dst a0, src a1, len a2, end at. Returns dst in v0 and the bytes not copied
 * in a2. Lengths below 4 go byte by byte; otherwise the destination is aligned first, then
 * 64-byte rounds, a 32-byte block, single words, and the tail. A misaligned source is read
 * with lwl/lwr. The round and word loops run to a source end in t8 and take the count back
 * from at afterwards, as the fix-ups do.
 */
	.align	5
	.globl	__copy_user_inatomic
	.type	__copy_user_inatomic, @function
__copy_user_inatomic:
	b	copy_start
	move	$25, $0			/* the destination is not zero-filled */
	.size	__copy_user_inatomic, . - __copy_user_inatomic

	.globl	__copy_user
	.type	__copy_user, @function
__copy_user:
	li	$25, 1
copy_start:
	move	$2, $4
	sltiu	$8, $6, 4
	bnez	$8, copy_bytes
	andi	$8, $4, 3
	beqz	$8, copy_dst_aligned
	nop
copy_align_dst:				/* byte by byte until the destination is aligned */
	EX	lb, $9, 0($5), copy_load_fault
	EX	sb, $9, 0($4), copy_store_fault
	addiu	$5, $5, 1
	addiu	$4, $4, 1
	andi	$8, $4, 3
	bnez	$8, copy_align_dst
	addiu	$6, $6, -1
	sltiu	$8, $6, 4
	bnez	$8, copy_bytes
	nop
copy_dst_aligned:			/* below 32 bytes straight to the words */
	andi	$8, $5, 3
	bnez	$8, copy_unaligned_src
	sltiu	$8, $6, 32
	bnez	$8, copy_words
	sltiu	$8, $6, 64
	bnez	$8, copy_block
	li	$24, -64
	and	$24, $6, $24
	addu	$24, $5, $24		/* t8: the source end of the whole rounds */
copy_rounds:				/* 64 bytes as two blocks, the pointers moved once */
	BLOCK_COPY 0
	BLOCK_COPY 32
	addiu	$5, $5, 64
	bne	$5, $24, copy_rounds
	addiu	$4, $4, 64
	subu	$6, $1, $5		/* what the rounds left: below 64 bytes */
	sltiu	$8, $6, 32
	bnez	$8, copy_words
	nop
copy_block:				/* one block more: 32 to 63 bytes are left */
	BLOCK_COPY 0
	addiu	$5, $5, 32
	addiu	$4, $4, 32
	addiu	$6, $6, -32
copy_words:				/* the whole words left, to their source end in t8 */
	srl	$8, $6, 2
	beqz	$8, copy_bytes
	sll	$8, $8, 2
	addu	$24, $5, $8
1:	EX	lw, $8, 0($5), copy_load_fault
	EX	sw, $8, 0($4), copy_store_fault
	addiu	$5, $5, 4
	bne	$5, $24, 1b
	addiu	$4, $4, 4
	b	copy_bytes
	subu	$6, $1, $5
copy_unaligned_src:			/* aligned stores, each word read in two halves */
	EX	lwr, $8, 0($5), copy_load_fault
	EX	lwl, $8, 3($5), copy_load_fault
	EX	sw, $8, 0($4), copy_store_fault
	addiu	$6, $6, -4
	addiu	$5, $5, 4
	sltiu	$8, $6, 4
	beqz	$8, copy_unaligned_src
	addiu	$4, $4, 4
copy_bytes:
	beqz	$6, copy_done
	nop
	EX	lb, $8, 0($5), copy_load_fault
	EX	sb, $8, 0($4), copy_store_fault
	addiu	$6, $6, -1
	addiu	$5, $5, 1
	b	copy_bytes
	addiu	$4, $4, 1
copy_done:
	jr	$31
	nop
	.size	__copy_user, . - __copy_user

/*
 * A load faulted. The bytes of the unfinished block before the faulting byte are readable:
 * copy them one by one (a second fault there just ends the loop early), then the rest of
 * the range is not copied: a2 = end - source position, and the zeroing variant clears that
 * many destination bytes so that no stale kernel data survives a short copy.
 */
copy_load_fault:
	lui	$8, %hi(bad_user_address)
	lw	$8, %lo(bad_user_address)($8)
copy_fault_bytes:
	sltu	$9, $5, $8
	beqz	$9, copy_fault_end
	nop
	EX	lb, $9, 0($5), copy_fault_end
	EX	sb, $9, 0($4), copy_store_fault
	addiu	$5, $5, 1
	b	copy_fault_bytes
	addiu	$4, $4, 1
copy_fault_end:
	subu	$6, $1, $5
	beqz	$25, copy_done
	move	$8, $6
copy_zero_fill:
	beqz	$8, copy_done
	addiu	$8, $8, -1
	addu	$9, $4, $8
	b	copy_zero_fill
	sb	$0, 0($9)

/* A store faulted: everything from the source position on is missing except what the
 * unfinished block stored below the faulting address. */
copy_store_fault:
	lui	$8, %hi(bad_user_address)
	lw	$8, %lo(bad_user_address)($8)
	subu	$6, $1, $5
	sltu	$9, $8, $4
	bnez	$9, copy_done
	subu	$8, $8, $4
	jr	$31
	subu	$6, $6, $8

/*
 * __bzero: dst a0, 32-bit pattern a1, len a2. Returns the bytes not written in a2. The
 * destination is aligned by bytes, then filled in 64-byte blocks, words, and the tail.
 */
	.align	5
	.globl	__bzero
	.type	__bzero, @function
__bzero:
	addu	$24, $4, $6		/* t8: the end, for the fix-up */
	sltiu	$8, $6, 4
	bnez	$8, zero_bytes
	nop
zero_align:
	andi	$8, $4, 3
	beqz	$8, zero_blocks_check
	nop
	EX	sb, $5, 0($4), zero_fault
	addiu	$6, $6, -1
	b	zero_align
	addiu	$4, $4, 1
zero_blocks_check:
	sltiu	$8, $6, 64
	bnez	$8, zero_words
	nop
zero_blocks:
	EX	sw, $5, 0($4), zero_fault
	EX	sw, $5, 4($4), zero_fault
	EX	sw, $5, 8($4), zero_fault
	EX	sw, $5, 12($4), zero_fault
	EX	sw, $5, 16($4), zero_fault
	EX	sw, $5, 20($4), zero_fault
	EX	sw, $5, 24($4), zero_fault
	EX	sw, $5, 28($4), zero_fault
	EX	sw, $5, 32($4), zero_fault
	EX	sw, $5, 36($4), zero_fault
	EX	sw, $5, 40($4), zero_fault
	EX	sw, $5, 44($4), zero_fault
	EX	sw, $5, 48($4), zero_fault
	EX	sw, $5, 52($4), zero_fault
	EX	sw, $5, 56($4), zero_fault
	EX	sw, $5, 60($4), zero_fault
	addiu	$6, $6, -64
	sltiu	$8, $6, 64
	beqz	$8, zero_blocks
	addiu	$4, $4, 64
zero_words:
	sltiu	$8, $6, 4
	bnez	$8, zero_bytes
	nop
	EX	sw, $5, 0($4), zero_fault
	addiu	$6, $6, -4
	b	zero_words
	addiu	$4, $4, 4
zero_bytes:
	beqz	$6, zero_done
	nop
	EX	sb, $5, 0($4), zero_fault
	addiu	$6, $6, -1
	b	zero_bytes
	addiu	$4, $4, 1
zero_done:
	jr	$31
	nop
/* The bytes from the faulting address to the end were not written. */
zero_fault:
	lui	$8, %hi(bad_user_address)
	lw	$8, %lo(bad_user_address)($8)
	jr	$31
	subu	$6, $24, $8
	.size	__bzero, . - __bzero

/*
 * __strnlen_user_asm: string a0, limit a1. v0 = the length including the NUL when a NUL
 * lies in the first a1 bytes, else a1 + 1; 0 on a fault or when the address limit of
 * thread_info (at gp + 24) does not allow the start address.
 */
	.align	5
	.globl	__strnlen_user_asm
	.type	__strnlen_user_asm, @function
__strnlen_user_asm:
	lw	$8, 24($28)
	and	$8, $8, $4
	bnez	$8, string_fault
	move	$9, $4			/* t1: the scan position */
	addu	$10, $4, $5		/* t2: the end of the scan */
strnlen_loop:
	beq	$9, $10, strnlen_done
	nop
	EX	lbu, $8, 0($9), string_fault
	bnez	$8, strnlen_loop
	addiu	$9, $9, 1
	jr	$31
	subu	$2, $9, $4
strnlen_done:
	jr	$31
	addiu	$2, $5, 1
string_fault:
	jr	$31
	move	$2, $0
	.size	__strnlen_user_asm, . - __strnlen_user_asm

/*
 * __strncpy_from_user_asm: dst a0, src a1, count a2. v0 = the bytes copied before the NUL
 * (which is copied too), or count when no NUL came; -14 on a fault or a source the address
 * limit does not allow.
 */
	.align	5
	.globl	__strncpy_from_user_asm
	.type	__strncpy_from_user_asm, @function
__strncpy_from_user_asm:
	lw	$8, 24($28)
	and	$8, $8, $5
	bnez	$8, strncpy_fault
	move	$2, $0
strncpy_loop:
	beq	$2, $6, strncpy_done
	addu	$9, $5, $2
	EX	lbu, $8, 0($9), strncpy_fault
	addu	$9, $4, $2
	beqz	$8, strncpy_done
	sb	$8, 0($9)
	b	strncpy_loop
	addiu	$2, $2, 1
strncpy_done:
	jr	$31
	nop
strncpy_fault:
	jr	$31
	li	$2, -14
	.size	__strncpy_from_user_asm, . - __strncpy_from_user_asm
