/*
 * Shifts by immediate and by register, logical and arithmetic, at the edges (0, 1, 31) and
 * with amounts above 31 (only the low five bits of the register count).
 */
#include "stream.h"
STREAM_BEGIN
	li	$8, 0x80000001
	li	$9, 0x7ffffffe
	li	$10, 33
	li	$11, 0xffffffe0
	sll	$12, $8, 0
	sll	$13, $8, 1
	sll	$14, $8, 31
	srl	$15, $8, 1
	srl	$16, $8, 31
	sra	$17, $8, 1
	sra	$18, $8, 31
	sra	$19, $9, 31
	sllv	$20, $8, $10
	srlv	$21, $8, $10
	srav	$22, $8, $10
	sllv	$23, $9, $11
	srav	$24, $8, $11
	li	$25, 31
	srav	$1, $9, $25
	srlv	$2, $9, $25
	sllv	$3, $8, $25
	sra	$4, $0, 7
	sllv	$5, $5, $5
	srlv	$6, $6, $6
	srav	$7, $7, $7
STREAM_END
