/*
 * The spaces the TLB handlers are generated into at boot: the directory routine (18 words,
 * a loop on itself until generated), then the modify, store and load fast paths (128 words
 * each, zero until generated; nothing reaches them before the handler table names them).
 */
	.set	noreorder
	.text
	.align	5

	.globl	tlbmiss_handler_setup_pgd
	.type	tlbmiss_handler_setup_pgd, @function
tlbmiss_handler_setup_pgd:
1:	b	1b
	nop
	.fill	16, 4, 0
	.size	tlbmiss_handler_setup_pgd, . - tlbmiss_handler_setup_pgd

	.align	5
	.globl	tlb_modify_handler
tlb_modify_handler:
	.fill	128, 4, 0
	.globl	tlb_store_handler
tlb_store_handler:
	.fill	128, 4, 0
	.globl	tlb_load_handler
tlb_load_handler:
	.fill	128, 4, 0
	.globl	tlb_handlers_space_end
tlb_handlers_space_end:
