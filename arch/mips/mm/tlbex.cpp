// TLB handler synthesis. The handlers are written with the micro-assembler for the
// processor the probe found: which work registers they may use (KScratch selects or a save
// area), where the page directory is kept, how an entry becomes an EntryLo value (shift or
// rotate, by the page-table layout) and which hazard barriers a TLB write needs.
//
// The refill handler is straight-line code: directory word, directory entry, the two
// entries of the even/odd pair (found through Context), two EntryLo writes and a random TLB
// write. The fast paths handle an invalid entry on load or store and a first write through
// a read-only entry: they test the page-table entry, mark it accessed/valid (and
// modified/dirty), rewrite the probed TLB entry and return; anything else goes to the
// page-fault entries with every register as the exception left it.
#include <asm/mm/cacheflush.h>
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <asm/mm/tlbex.h>
#include <asm/traps.h>
#include <asm/mm/uasm.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>

extern "C" {
extern kernel::u32 tlb_load_handler[], tlb_store_handler[], tlb_modify_handler[];
extern kernel::u32 tlb_handlers_space_end[];
void entry_page_fault_read();
void entry_page_fault_write();
}

namespace kernel {

extern "C" pgd_t *active_pgd;
pgd_t *active_pgd;

namespace {

using namespace uasm_reg;

// Coprocessor-0 registers the handlers use.
enum : unsigned {
	c0_index = 0, c0_entrylo0 = 2, c0_entrylo1 = 3, c0_context = 4, c0_badvaddr = 8,
	c0_kscratch = 31,
};
enum label_id : u32 {
	label_leave = 2, label_skip_inhibit = 14, label_nopage_load = 16,
	label_nopage_store = 17, label_nopage_modify = 18,
};

constexpr u32 refill_limit = 64;		// instructions before the next vector
constexpr u32 setup_pgd_words = 18;	// 72 bytes
constexpr u32 fastpath_words = 128;	// 512 bytes each

u32 tlb_reg_save_area[2];
int scratch_select = -1, pgd_select = -1;
u32 kscratch_used;
int generated_runs;
bool setup_pgd_done;

__initdata u32 refill_scratch[128];
__initdata u32 refill_final[64];
__initdata uasm_label labels[128];
__initdata uasm_reloc relocs[128];

__init int
kscratch_allocate()
{
	const u32 free = cpu_data[0].kscratch_mask & ~kscratch_used;
	if (!free)
		return -1;
	const int sel = __builtin_ctz(free);
	kscratch_used |= 1u << sel;
	return sel;
}

// The page-table constants of one layout, as the handlers test them.
struct pte_bits {
	u32 present, present_read, write, present_write, make_valid, make_dirty, valid;
};

__init pte_bits
bits_of(const tlbex_config &cfg)
{
	if (cfg.inhibit)
		return {0x1, 0x1, 0x2, 0x3, 0x84, 0x18c, 0x80};
	return {0x1, 0x3, 0x4, 0x5, 0x48, 0xd8, 0x40};
}

__init bool
release2(const tlbex_config &cfg)
{
	return cfg.isa_level & (cpu_isa::mips32r2 | cpu_isa::mips64r2);
}

__init bool
late_probe(const tlbex_config &cfg)
{
	return (cfg.prid & 0xffff00) == 0x018000;
}

struct emitter {
	const tlbex_config &cfg;
	u32 *p;
	uasm_label *l = labels;
	uasm_reloc *r = relocs;
	unsigned r1 = k0, r2 = k1, r3 = at;	// work registers of the fast paths

	__init emitter(const tlbex_config &c, u32 *buf) : cfg(c), p(buf)
	{
		memset(labels, 0, sizeof labels);
		memset(relocs, 0, sizeof relocs);
	}

	__init void
	convert(unsigned reg)
	{
		if (cfg.inhibit)
			uasm_emit_rotr(&p, reg, reg, 6);
		else
			uasm_emit_srl(&p, reg, reg, 5);
	}

	// ptr = the directory slot of BadVAddr; tmp is clobbered.
	__init void
	directory_entry(unsigned tmp, unsigned ptr)
	{
		if (cfg.pgd_sel >= 0) {
			uasm_emit_mfc0(&p, ptr, c0_kscratch, unsigned(cfg.pgd_sel));
			uasm_emit_mfc0(&p, tmp, c0_badvaddr, 0);
		} else {
			uasm_load_addr_hi(&p, ptr, cfg.active_pgd_addr);
			uasm_emit_mfc0(&p, tmp, c0_badvaddr, 0);
			uasm_emit_lw(&p, ptr, uasm_lo16(cfg.active_pgd_addr), ptr);
		}
		uasm_emit_srl(&p, tmp, tmp, 22);
		uasm_emit_sll(&p, tmp, tmp, 2);
		uasm_emit_addu(&p, ptr, ptr, tmp);
	}

	// ptr points at the even entry of the pair.
	__init void
	pair_to_tlb(unsigned tmp, unsigned ptr)
	{
		uasm_emit_lw(&p, tmp, 0, ptr);
		uasm_emit_lw(&p, ptr, 4, ptr);
		convert(tmp);
		uasm_emit_mtc0(&p, tmp, c0_entrylo0, 0);
		convert(ptr);
		uasm_emit_mtc0(&p, ptr, c0_entrylo1, 0);
	}

	__init void
	tlb_write(bool random)
	{
		auto write = [&] {
			if (random)
				uasm_emit_tlbwr(&p);
			else
				uasm_emit_tlbwi(&p);
		};
		if (release2(cfg)) {
			switch (cfg.cputype) {
			case 52: case 62: case 65: case 66: case 67: case 68:
				break;
			default:
				uasm_emit_ehb(&p);
				break;
			}
			write();
			return;
		}
		switch (cfg.cputype) {
		case 46: case 47: case 48:
		case 55: case 56: case 57: case 58: case 59:
			if (late_probe(cfg))
				uasm_emit_nop(&p);
			write();
			break;
		case 53:
			write();
			break;
		case 54:
			uasm_emit_nop(&p);
			write();
			break;
		case 60:
			write();
			uasm_emit_nop(&p);
			break;
		default:
			panic("No TLB refill handler yet (CPU type: %d)", int(cfg.cputype));
		}
	}

	__init void
	work_registers_save()
	{
		if (cfg.scratch_sel >= 0) {
			uasm_emit_mtc0(&p, at, c0_kscratch, unsigned(cfg.scratch_sel));
			r1 = k0, r2 = k1, r3 = at;
			return;
		}
		uasm_load_addr(&p, k0, cfg.save_area_addr);
		uasm_emit_sw(&p, at, 0, k0);
		uasm_emit_sw(&p, v0, 4, k0);
		r1 = k1, r2 = at, r3 = v0;
	}

	__init void
	work_registers_restore()
	{
		if (cfg.scratch_sel >= 0) {
			uasm_emit_mfc0(&p, at, c0_kscratch, unsigned(cfg.scratch_sel));
			return;
		}
		uasm_emit_lw(&p, at, 0, k0);
		uasm_emit_lw(&p, v0, 4, k0);
	}

	__init void
	fastpath_head()
	{
		work_registers_save();
		directory_entry(r1, r2);
		uasm_emit_mfc0(&p, r1, c0_badvaddr, 0);
		uasm_emit_lw(&p, r2, 0, r2);
		uasm_emit_srl(&p, r1, r1, 10);
		uasm_emit_andi(&p, r1, r1, 0xffc);
		uasm_emit_addu(&p, r2, r2, r1);
		uasm_emit_lw(&p, r1, 0, r2);
		if (!late_probe(cfg))
			probe();
	}

	// With a page-table walker a probe that finds nothing means the walker dropped the
	// entry meanwhile: return and let the access retry.
	__init void
	probe()
	{
		uasm_emit_tlbp(&p);
		if (!cfg.htw)
			return;
		uasm_emit_ehb(&p);
		uasm_emit_mfc0(&p, r3, c0_index, 0);
		uasm_branch_bltz(&p, &r, r3, label_leave);
		uasm_emit_nop(&p);
	}

	__init void
	fastpath_tail_and_exit(u32 nopage_label, u32 fault_entry)
	{
		uasm_emit_ori(&p, r2, r2, 4);
		uasm_emit_xori(&p, r2, r2, 4);
		pair_to_tlb(r1, r2);
		tlb_write(false);
		uasm_label_at(&l, p, label_leave);
		work_registers_restore();
		uasm_emit_eret(&p);
		uasm_label_at(&l, p, nopage_label);
		work_registers_restore();
		uasm_emit_j(&p, fault_entry & 0x0fffffff);
		uasm_emit_nop(&p);
	}
};

// The inhibit layout without inhibit exception codes: a load fault on a valid entry whose
// TLB half is already valid is an inhibited read, which the page-fault entry decides.
__init void
load_inhibit_check(emitter &e)
{
	uasm_emit_andi(&e.p, e.r3, e.r1, 0x80);
	uasm_branch_beqz(&e.p, &e.r, e.r3, label_skip_inhibit);
	uasm_emit_nop(&e.p);
	uasm_emit_tlbr(&e.p);
	if (release2(e.cfg))
		uasm_emit_ehb(&e.p);
	uasm_emit_andi(&e.p, e.r3, e.r2, 4);
	uasm_emit_beq(&e.p, e.r3, zero, 8);
	uasm_emit_mfc0(&e.p, e.r3, c0_entrylo0, 0);
	uasm_emit_mfc0(&e.p, e.r3, c0_entrylo1, 0);
	uasm_emit_andi(&e.p, e.r3, e.r3, 2);
	uasm_branch_bnez(&e.p, &e.r, e.r3, label_nopage_load);
	uasm_emit_nop(&e.p);
	uasm_label_at(&e.l, e.p, label_skip_inhibit);
}

} // namespace

__init u32
tlb_refill_build(const tlbex_config &cfg, u32 *buf)
{
	emitter e(cfg, refill_scratch);
	e.directory_entry(k0, k1);
	uasm_emit_mfc0(&e.p, k0, c0_context, 0);
	uasm_emit_lw(&e.p, k1, 0, k1);
	uasm_emit_srl(&e.p, k0, k0, 1);
	uasm_emit_andi(&e.p, k0, k0, 0xff8);
	uasm_emit_addu(&e.p, k1, k1, k0);
	e.pair_to_tlb(k0, k1);
	e.tlb_write(true);
	uasm_label_at(&e.l, e.p, label_leave);
	uasm_emit_eret(&e.p);

	const u32 count = u32(e.p - refill_scratch);
	if (count > refill_limit)
		panic("TLB refill handler space exceeded");
	uasm_copy_code(relocs, labels, refill_scratch, e.p, buf);
	uasm_reloc_resolve(relocs, labels);
	return count;
}

__init u32
tlb_fastpath_build(const tlbex_config &cfg, tlb_fastpath kind, u32 *buf, u32 space_words)
{
	memset(buf, 0, space_words * sizeof(u32));
	emitter e(cfg, buf);
	const pte_bits b = bits_of(cfg);
	e.fastpath_head();
	u32 nopage, entry;
	const char *overflow;
	switch (kind) {
	case tlb_fastpath::load:
		if (cfg.inhibit) {
			uasm_emit_andi(&e.p, e.r3, e.r1, s32(b.present));
			uasm_branch_beqz(&e.p, &e.r, e.r3, label_nopage_load);
		} else {
			uasm_emit_andi(&e.p, e.r3, e.r1, s32(b.present_read));
			uasm_emit_xori(&e.p, e.r3, e.r3, s32(b.present_read));
			uasm_branch_bnez(&e.p, &e.r, e.r3, label_nopage_load);
		}
		if (late_probe(cfg))
			e.probe();
		if (cfg.inhibit && !cfg.rixiex)
			load_inhibit_check(e);
		uasm_emit_ori(&e.p, e.r1, e.r1, s32(b.make_valid));
		nopage = label_nopage_load;
		entry = cfg.fault_read_addr;
		overflow = "TLB load handler fastpath space exceeded";
		break;
	case tlb_fastpath::store:
		uasm_emit_andi(&e.p, e.r3, e.r1, s32(b.present_write));
		uasm_emit_xori(&e.p, e.r3, e.r3, s32(b.present_write));
		uasm_branch_bnez(&e.p, &e.r, e.r3, label_nopage_store);
		uasm_emit_nop(&e.p);
		if (late_probe(cfg))
			e.probe();
		uasm_emit_ori(&e.p, e.r1, e.r1, s32(b.make_dirty));
		nopage = label_nopage_store;
		entry = cfg.fault_write_addr;
		overflow = "TLB store handler fastpath space exceeded";
		break;
	default:
		uasm_emit_andi(&e.p, e.r3, e.r1, s32(b.write));
		uasm_branch_beqz(&e.p, &e.r, e.r3, label_nopage_modify);
		if (late_probe(cfg))
			e.probe();
		uasm_emit_ori(&e.p, e.r1, e.r1, s32(b.make_dirty));
		nopage = label_nopage_modify;
		entry = cfg.fault_write_addr;
		overflow = "TLB modify handler fastpath space exceeded";
		break;
	}
	uasm_emit_sw(&e.p, e.r1, 0, e.r2);
	e.fastpath_tail_and_exit(nopage, entry);
	if (u32(e.p - buf) >= space_words)
		panic("%s", overflow);
	uasm_reloc_resolve(relocs, labels);
	return u32(e.p - buf);
}

__init u32
tlbmiss_setup_pgd_build(const tlbex_config &cfg, u32 *buf)
{
	memset(buf, 0, setup_pgd_words * sizeof(u32));
	u32 *p = buf;
	uasm_load_addr_hi(&p, a2, cfg.active_pgd_addr);
	uasm_emit_sw(&p, a0, uasm_lo16(cfg.active_pgd_addr), a2);
	uasm_emit_jr(&p, ra);
	if (cfg.pgd_sel >= 0)
		uasm_emit_mtc0(&p, a0, c0_kscratch, unsigned(cfg.pgd_sel));
	else
		uasm_emit_nop(&p);
	if (u32(p - buf) >= setup_pgd_words)
		panic("tlbmiss_handler_setup_pgd space exceeded");
	return u32(p - buf);
}

__init tlbex_config
tlbex_config_current()
{
	const cpu_record &c = cpu_data[0];
	return {
		.inhibit = pte_uses_inhibit_layout(),
		.rixiex = cpu_has(cpu_option::rixiex),
		.htw = cpu_has(cpu_option::htw),
		.scratch_sel = scratch_select,
		.pgd_sel = pgd_select,
		.cputype = c.cputype,
		.prid = c.processor_id,
		.isa_level = c.isa_level,
		.active_pgd_addr = u32(uintptr_t(&active_pgd)),
		.save_area_addr = u32(uintptr_t(tlb_reg_save_area)),
		.fault_read_addr = u32(uintptr_t(entry_page_fault_read)),
		.fault_write_addr = u32(uintptr_t(entry_page_fault_write)),
	};
}

__init bool
tlbmiss_handler_generated()
{
	return setup_pgd_done;
}

namespace {

__init void
space_flush(const void *start, const void *end)
{
	local_flush_icache_range(u32(uintptr_t(start)), u32(uintptr_t(end)));
}

// The hardware walker takes its entry shift (the global bit's place) from PWField; a core
// that will not take it runs without the walker.
__init void
htw_setup(const tlbex_config &cfg)
{
	const u32 shift = cfg.inhibit ? 6 : 5;
	const u32 field = (read_c0_register(5, 6) & 0xc0fff03f) | 0x16000300 | shift;
	write_c0_register(5, 6, field);
	const u32 back = read_c0_register(5, 6);
	if ((back & 0x3f) != shift) {
		printk(KERN_WARNING "Unsupported PTEI field value: 0x%lx. HTW will not be enabled",
		       (unsigned long)shift);
		cpu_data[0].options &= ~cpu_option::htw;
		return;
	}
	write_c0_register(5, 7, 0x0a000280);
	write_c0_register(6, 6, 0x80000000);
	printk("Hardware Page Table Walker enabled\n");
}

} // namespace

__init void
tlb_handlers_generate()
{
	if (!generated_runs) {
		scratch_select = kscratch_allocate();
		pgd_select = kscratch_allocate();
		const tlbex_config cfg = tlbex_config_current();
		tlbmiss_setup_pgd_build(cfg, reinterpret_cast<u32 *>(tlbmiss_handler_setup_pgd));
		tlb_fastpath_build(cfg, tlb_fastpath::load, tlb_load_handler, fastpath_words);
		tlb_fastpath_build(cfg, tlb_fastpath::store, tlb_store_handler, fastpath_words);
		tlb_fastpath_build(cfg, tlb_fastpath::modify, tlb_modify_handler, fastpath_words);
		space_flush(reinterpret_cast<const void *>(tlbmiss_handler_setup_pgd),
			    reinterpret_cast<const u32 *>(tlbmiss_handler_setup_pgd) +
				    setup_pgd_words);
		space_flush(tlb_modify_handler, tlb_handlers_space_end);
		setup_pgd_done = true;
		generated_runs++;
	}
	const tlbex_config cfg = tlbex_config_current();
	memset(refill_scratch, 0, sizeof refill_scratch);
	memset(refill_final, 0, sizeof refill_final);
	tlb_refill_build(cfg, refill_final);
	memcpy(reinterpret_cast<void *>(uintptr_t(exc_vector_base)), refill_final,
	       sizeof refill_final);
	local_flush_icache_range(exc_vector_base, exc_vector_base + sizeof refill_final);
	if (cfg.htw)
		htw_setup(cfg);
}

} // namespace kernel
