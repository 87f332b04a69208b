/*
 * Release-2 bit operations: ext and ins at the ends and across the word, wsbh, seb, seh,
 * rotr and rotrv (five bits of the amount count).
 */
#include "stream.h"
STREAM_BEGIN
	li	$8, 0x89abcdef
	li	$9, 0x12345678
	ext	$10, $8, 0, 1
	ext	$11, $8, 4, 8
	ext	$12, $8, 31, 1
	ext	$13, $8, 0, 32
	ext	$14, $8, 12, 20
	move	$15, $9
	ins	$15, $8, 0, 1
	move	$16, $9
	ins	$16, $8, 8, 12
	move	$17, $9
	ins	$17, $8, 31, 1
	move	$18, $9
	ins	$18, $8, 0, 32
	move	$19, $9
	ins	$19, $0, 4, 24
	wsbh	$20, $8
	seb	$21, $8
	seb	$22, $9
	seh	$23, $8
	seh	$24, $9
	rotr	$25, $8, 0
	rotr	$1, $8, 4
	rotr	$2, $8, 31
	li	$3, 36
	rotrv	$4, $8, $3
	rotrv	$5, $9, $0
	rotrv	$6, $9, $8
STREAM_END
