/*
 * The spaces the page routines are generated into at boot, back to back: clear_page (74
 * instructions) and copy_page (338 instructions). Until generated each one loops on itself,
 * so an early caller hangs visibly instead of running half-written code.
 */
	.set	noreorder
	.text
	.align	5

	.globl	clear_page
	.type	clear_page, @function
clear_page:
1:	b	1b
	nop
	.fill	72, 4, 0
	.size	clear_page, . - clear_page

	.globl	copy_page
	.type	copy_page, @function
copy_page:
1:	b	1b
	nop
	.fill	336, 4, 0
	.size	copy_page, . - copy_page

	.globl	page_space_end
page_space_end:
