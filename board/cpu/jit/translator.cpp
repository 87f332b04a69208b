// The translator's book-keeping: the executable buffer with the entry and exit stubs at its
// start, the regions by entry (PC, physical page, mode) and by page, chaining, the jump
// caches, and dropping code whose words changed.
//
// Regions are never freed one by one: a dropped region's entry is patched to jump to a stub
// that sends the run loop to look the PC up again, so that jumps already chained to it stay
// harmless; the buffer is emptied as a whole when it fills up or the debugger's breakpoints
// change, always from the run loop, when no translated code is running.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "compiler.h"
#include "translator.h"

namespace board::cpu_impl {

namespace {

constexpr size_t buffer_size = 64u << 20;

static_assert(sizeof(ftlb_entry) == 16, "translated code indexes fetch entries by pc >> 8");
static_assert(offsetof(stlb_entry, wtag) == 4 && offsetof(stlb_entry, pdelta) == 16,
	      "translated code reads these fields of a data entry");
static_assert(offsetof(jump_cache_entry, page) == 8 && offsetof(jump_cache_entry, code) == 16,
	      "translated code reads these fields of a jump cache entry");

uint64_t
key_of(uint32_t pc, uint32_t ppn, bool user)
{
	return uint64_t(pc) | uint64_t(ppn) << 32 | uint64_t(user) << 63;
}

void
patch_jump(uint8_t *at, const uint8_t *to)
{
	int32_t rel = int32_t(to - (at + 5));
	at[0] = 0xe9;
	std::memcpy(at + 1, &rel, 4);
}

} // namespace

translator::translator(cpu::state &st) : s(st)
{
	auto at = [&](const void *p) {
		return int32_t(reinterpret_cast<const char *>(p) - reinterpret_cast<const char *>(&s));
	};
	off.r = at(&s.r[0]);
	off.hi = at(&s.hi);
	off.lo = at(&s.lo);
	off.pc = at(&s.pc);
	off.status = at(&s.status);
	off.left = at(&s.jit.left);
	off.volatile_read = at(&s.jit.volatile_read);
	off.where = at(&s.jit.where);
	off.spin = at(&s.jit.spin[0]);
	off.target = at(&s.jit.target);
	off.cond = at(&s.jit.cond);
	off.chain_site = at(&s.jit.chain_site);
	off.stlb_data[0] = at(&s.stlb_kernel.data[0]);
	off.stlb_data[1] = at(&s.stlb_user.data[0]);
	off.stlb_fetch[0] = at(&s.stlb_kernel.fetch[0]);
	off.stlb_fetch[1] = at(&s.stlb_user.fetch[0]);
	off.jump_cache[0] = at(&s.jit.jump_cache[0][0]);
	off.jump_cache[1] = at(&s.jit.jump_cache[1][0]);

	helper.load = uintptr_t(&helpers::load);
	helper.store = uintptr_t(&helpers::store);
	helper.lwlr = uintptr_t(&helpers::lwlr);
	helper.swlr = uintptr_t(&helpers::swlr);
	helper.ll = uintptr_t(&helpers::ll);
	helper.sc = uintptr_t(&helpers::sc);
	helper.mfc0 = uintptr_t(&helpers::mfc0);
	helper.mtc0 = uintptr_t(&helpers::mtc0);
	helper.cache = uintptr_t(&helpers::cache);
	helper.rdhwr = uintptr_t(&helpers::rdhwr);
	helper.raise = uintptr_t(&helpers::raise);

	void *m = mmap(nullptr, buffer_size, PROT_READ | PROT_WRITE | PROT_EXEC,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (m == MAP_FAILED)
		return;	// no buffer: get() makes nothing and the interpreter runs
	buffer = static_cast<uint8_t *>(m);
	by_page.resize(s.ram_pages);
	make_stubs();
}

translator::~translator()
{
	if (buffer)
		munmap(buffer, buffer_size);
}

// enter(state, code): saves the callee-saved registers, sets up the fixed ones and jumps to
// the code; the epilogue, which every exit jumps to with the exit code in eax, undoes it;
// exit_status passes a helper's exit on; the kernel's software-TLB lookups.
void
translator::make_stubs()
{
	using namespace x86;
	assembler a;
	// Six pushes after the return address leave the stack 8 off 16-byte alignment, which
	// the call of a thunk restores for the helper the thunk calls.
	for (reg r : {rbx, rbp, r12, r13, r14, r15})
		a.push(r);
	a.mov64(rbp, rdi);
	a.mov64(r15, mem{rbp, off.left});
	a.mov64(r13, uint64_t(s.ram_base) - 0x80000000u);	// see compile_memory.cpp
	a.mov64(r12, uint64_t(uintptr_t(s.code_words.data())));
	a.jmp_reg(rsi);
	size_t exit_status = a.size();
	a.lea(rax, mem{rdx, -1});
	size_t epilogue = a.size();
	a.mov64(mem{rbp, off.left}, r15);
	for (reg r : {r15, r14, r13, r12, rbp, rbx})
		a.pop(r);
	a.ret();
	size_t lookups[2][3];
	for (unsigned store = 0; store < 2; store++)
		for (unsigned k = 0; k < 3; k++) {
			lookups[store][k] = a.size();
			label miss = a.new_label();
			const int32_t data = off.stlb_data[0];
			a.lea(rcx, mem{rcx, int32_t(0x80000000u)});
			a.mov(rdx, rcx);
			a.shift(sh_shr, rdx, 7);
			a.alu(op_and, rdx, int32_t((stlb_size - 1) << 5));
			a.mov(rax, rcx);
			a.alu(op_and, rax, int32_t(0xfffff000u | ((1u << k) - 1)));
			a.alu(op_cmp, rax, mem{rbp, data + int32_t(4 * store), rdx});
			a.jcc(cc_ne, miss);
			a.alu(op_add, rcx, mem{rbp, data + 16, rdx});
			a.alu(op_cmp, rax, rm(rax));	// ZF: a hit
			a.bind(miss);
			a.ret();
		}
	std::vector<uint8_t> code;
	a.finish(code);
	std::memcpy(buffer, code.data(), code.size());
	enter_stub = reinterpret_cast<enter_fn>(buffer);
	helper.epilogue = uintptr_t(buffer + epilogue);
	helper.exit_status = uintptr_t(buffer + exit_status);
	for (unsigned store = 0; store < 2; store++)
		for (unsigned k = 0; k < 3; k++)
			helper.tlb_lookup[store][k] = uintptr_t(buffer + lookups[store][k]);
	used = stubs_end = (code.size() + 63) & ~size_t(63);
}

uint8_t *
translator::place_code(const std::vector<uint8_t> &bytes,
		       const std::vector<compiled_region::fixup> &fixups)
{
	if (buffer_size - used < bytes.size())
		return nullptr;
	uint8_t *code = buffer + used;
	std::memcpy(code, bytes.data(), bytes.size());
	for (const auto &f : fixups) {
		int32_t rel = int32_t(intptr_t(f.target) - intptr_t(uintptr_t(code) + f.at + 4));
		std::memcpy(code + f.at, &rel, 4);
	}
	used = (used + bytes.size() + 15) & ~size_t(15);
	return code;
}

uint8_t *
translator::place(const compiled_region &c)
{
	return place_code(c.code, c.abs_fixups);
}

jit_entry *
translator::find(uint32_t pc, const code_page *p, bool user)
{
	const uint64_t key = key_of(pc, p->ppn, user);
	recent_entry &r = recent[(pc >> 2) & (std::size(recent) - 1)];
	if (r.key == key && (!r.e || r.e->owner->valid))
		return r.e;
	jit_entry *e = nullptr;
	if (auto it = by_key.find(key); it != by_key.end())
		e = it->second;
	else
		e = block_entry(pc, p->ppn, user);
	r = {key, e};	// also that there is none: code that is interpreted is looked up most
	return e;
}

// The region's blocks may have been remembered as places without an entry.
void
translator::forget_recent(const region *r)
{
	for (const block_place &b : r->blocks) {
		uint32_t pc = r->vbase + 4 * b.index;
		recent_entry &e = recent[(pc >> 2) & (std::size(recent) - 1)];
		if (e.key == key_of(pc, r->ppn, r->user))
			e = recent_entry{};
	}
}

// A new entry at pc into the region of this page and mode that has a block there.
jit_entry *
translator::block_entry(uint32_t pc, uint32_t ppn, bool user)
{
	const uint16_t index = uint16_t((pc & 0xfff) >> 2);
	for (region *r : by_page[ppn]) {
		if (r->user != user || r->vbase != (pc & ~0xfffu))
			continue;
		auto it = std::lower_bound(r->blocks.begin(), r->blocks.end(), index,
					   [](const block_place &b, uint16_t i) { return b.index < i; });
		if (it != r->blocks.end() && it->index == index)
			return add_entry(r, *it, pc);
	}
	return nullptr;
}

// Code that runs only a few times is cheaper to interpret than to translate: most of a
// start-up runs once.
bool
translator::warm(uint32_t pc, bool user)
{
	uint8_t &n = entries[((pc >> 2) ^ (pc >> 14) ^ (user ? 0x800 : 0)) & 4095];
	if (n < s.translate_after)
		n++;
	return buffer && n >= s.translate_after;
}

// A new entry into r at its block b: the guest registers r keeps in host registers loaded,
// then a jump to the block.
jit_entry *
translator::add_entry(region *r, const block_place &b, uint32_t pc)
{
	using namespace x86;
	reg pin[32];
	uint32_t pinned = 0;
	for (unsigned g = 0; g < 32; g++) {
		pin[g] = reg(r->pin[g]);
		if (pin[g] != no_reg)
			pinned |= 1u << g;
	}
	assembler a;
	label lookup = a.new_label();
	emit_entry_code(a, off, pin, pinned);
	a.jcc(cc_e, lookup);
	a.jmp_abs(uintptr_t(r->code + b.offset));
	a.bind(lookup);
	emit_lookup_exit(a, off, helper, pc);
	std::vector<uint8_t> bytes;
	a.finish(bytes);
	std::vector<compiled_region::fixup> fixups;
	for (const auto &f : a.abs_fixups)
		fixups.push_back({f.at, f.target});
	uint8_t *code = place_code(bytes, fixups);
	if (!code)
		return nullptr;	// the buffer is full: a region of its own will flush it
	r->entries.push_back({pc, b.step_first, code, code + a.offset(lookup), r});
	jit_entry *e = &r->entries.back();
	by_key.emplace(key_of(pc, r->ppn, r->user), e);
	return e;
}

jit_entry *
translator::translate(uint32_t pc, code_page *p, bool user)
{
	if (!buffer)
		return nullptr;
	// The region stops where the page's other regions have blocks, and jumps there.
	std::bitset<1024> others;
	for (const region *r : by_page[p->ppn])
		if (r->user == user && r->vbase == (pc & ~0xfffu))
			for (const block_place &b : r->blocks)
				others[b.index] = true;
	static const bool bmi2 = __builtin_cpu_supports("bmi2");
	compile_input in{p->ram, &others, pc & ~0xfffu, (pc & 0xfff) >> 2, user, s.r2,
			 s.model.fpu, bmi2, s.ram_pages << 12, &off, &helper};
	compiled_region c;
	if (!compile_region(in, c))
		return nullptr;
	uint8_t *code = place(c);
	if (!code) {
		flush();
		code = place(c);
		if (!code)
			return nullptr;
	}
	// The words become code: stores into them take the slow path, which drops the region.
	for (unsigned i = 0; i < 1024; i++)
		if (c.words[i] && p->ops[i].kind == k_decode)
			s.decode_at(p, &p->ops[i]);

	auto r = std::make_unique<region>();
	r->vbase = pc & ~0xfffu;
	r->ppn = p->ppn;
	r->user = user;
	r->words = c.words;
	r->code = code;
	r->blocks = std::move(c.blocks);
	std::memcpy(r->pin, c.pin, sizeof r->pin);
	for (const auto &e : c.entries)
		r->entries.push_back({(pc & ~0xfffu) + 4 * e.index, e.step_first, code + e.code,
				      code + e.dropped, r.get()});
	for (jit_entry &e : r->entries)
		by_key.emplace(key_of(e.pc, p->ppn, user), &e);
	region *raw = r.get();
	all.push_back(std::move(r));
	by_page[p->ppn].push_back(raw);
	forget_recent(raw);
	return &raw->entries[0];
}

uint32_t
translator::enter(const jit_entry *e)
{
	return enter_stub(&s, e->code);
}

void
translator::chain(uintptr_t site, const jit_entry *e)
{
	patch_jump(reinterpret_cast<uint8_t *>(site), e->code);
}

void
translator::remember_jump(const jit_entry *e)
{
	const region *r = e->owner;
	jump_cache_entry &j = s.jit.jump_cache[r->user][(e->pc >> 2) & (jump_cache_size - 1)];
	j.pc = e->pc;
	j.page = s.pages[r->ppn].get();
	j.code = e->code;
}

void
translator::drop(region *r)
{
	r->valid = false;
	for (jit_entry &e : r->entries) {
		patch_jump(e.code, e.dropped);
		auto it = by_key.find(key_of(e.pc, r->ppn, r->user));
		if (it != by_key.end() && it->second == &e)
			by_key.erase(it);
	}
}

bool
translator::code_dropped(uint32_t ppn, unsigned first, unsigned last)
{
	if (ppn >= by_page.size())
		return false;
	auto &list = by_page[ppn];
	bool any = false;
	for (size_t i = 0; i < list.size();) {
		region *r = list[i];
		bool hit = false;
		for (unsigned w = first; w <= last && !hit; w++)
			hit = r->words[w];
		if (!hit) {
			i++;
			continue;
		}
		drop(r);
		list[i] = list.back();
		list.pop_back();
		any = true;
	}
	return any;
}

void
translator::flush()
{
	by_key.clear();
	for (auto &list : by_page)
		list.clear();
	all.clear();
	used = stubs_end;
	flush_count++;
	std::memset(s.jit.jump_cache, 0, sizeof s.jit.jump_cache);
	for (recent_entry &e : recent)
		e = recent_entry{};
}

} // namespace board::cpu_impl
