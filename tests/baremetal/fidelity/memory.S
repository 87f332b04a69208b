/*
 * Loads and stores on the scratch area (which holds a known pattern): every width with sign
 * and zero extension, negative offsets, partial stores read back as words, lwl/lwr/swl/swr
 * at all four alignments, and ll/sc (succeeds alone, fails after an exception return).
 */
#include "stream.h"
STREAM_BEGIN
	la	$8, fidelity_scratch
	lb	$9, 0($8)
	lb	$10, 3($8)
	lbu	$11, 3($8)
	lh	$12, 2($8)
	lhu	$13, 2($8)
	lh	$14, 6($8)
	lw	$15, 4($8)
	addiu	$16, $8, 0x100
	lw	$17, -4($16)
	lbu	$18, -1($16)

	li	$19, 0x8899aabb
	sb	$19, 0x201($8)
	sh	$19, 0x206($8)
	sw	$19, 0x208($8)
	lw	$20, 0x200($8)
	lw	$21, 0x204($8)

	/* Unaligned halves: lwl loads the high bytes, lwr the low ones (little-endian). */
	li	$22, 0x11223344
	lwl	$22, 0x300($8)
	li	$23, 0x11223344
	lwl	$23, 0x301($8)
	li	$24, 0x11223344
	lwl	$24, 0x302($8)
	li	$25, 0x11223344
	lwl	$25, 0x303($8)
	li	$1, 0x11223344
	lwr	$1, 0x300($8)
	li	$2, 0x11223344
	lwr	$2, 0x301($8)
	li	$3, 0x11223344
	lwr	$3, 0x302($8)
	li	$4, 0x11223344
	lwr	$4, 0x303($8)
	/* The usual pair: an unaligned word from offset 0x305. */
	lwr	$5, 0x305($8)
	lwl	$5, 0x308($8)

	li	$6, 0xc1c2c3c4
	swl	$6, 0x400($8)
	swl	$6, 0x405($8)
	swl	$6, 0x40a($8)
	swl	$6, 0x40f($8)
	swr	$6, 0x410($8)
	swr	$6, 0x415($8)
	swr	$6, 0x41a($8)
	swr	$6, 0x41f($8)
	swr	$6, 0x421($8)		/* and an unaligned word at 0x421 */
	swl	$6, 0x424($8)

	/* ll/sc: a lone pair succeeds; an eret in between makes sc fail and not store. */
	ll	$7, 0x500($8)
	addiu	$7, $7, 1
	sc	$7, 0x500($8)
	lw	$28, 0x500($8)
	ll	$29, 0x504($8)
	addiu	$29, $29, 1
	syscall
	sc	$29, 0x504($8)
	lw	$30, 0x504($8)
STREAM_END
