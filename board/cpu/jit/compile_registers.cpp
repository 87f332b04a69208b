// The guest registers in host registers: the guest registers the region uses most live in
// host registers from an entry on (see translator.h); the rest are read and written in the
// state, which x86 operands reach directly.
#include <algorithm>

#include "compiler.h"

namespace board::cpu_impl {

namespace {

// Host registers that hold guest registers, the callee-saved ones first: those survive
// helper calls.
constexpr reg pinnable[] = {rbx, r14, rsi, rdi, r8, r9, r10, r11};

constexpr bool
caller_saved(reg r)
{
	return r != rbx && r != r14;
}

} // namespace

// Adds one to the depth of every block in a cycle of the graph succ restricted to set, and
// goes on into each such cycle without the edges to its first block by address: what cycles
// are left are loops inside the loop.
void
compiler::nest_loops(uint64_t set, std::vector<uint64_t> succ, std::vector<unsigned> &depth) const
{
	const size_t n = blocks.size();
	std::vector<uint64_t> reach(n);
	for (size_t i = 0; i < n; i++)
		reach[i] = (set >> i & 1) ? succ[i] & set : 0;
	for (size_t k = 0; k < n; k++)
		for (size_t i = 0; i < n; i++)
			if (reach[i] >> k & 1)
				reach[i] |= reach[k];
	for (uint64_t left = set; left;) {
		const size_t i = size_t(__builtin_ctzll(left));
		uint64_t cycle = 1ull << i;
		size_t first = i;
		for (size_t j = 0; j < n; j++) {
			if (!((reach[i] >> j & 1) && (reach[j] >> i & 1)))
				continue;
			cycle |= 1ull << j;
			if (blocks[j].start < blocks[first].start)
				first = j;
		}
		left &= ~cycle;
		if (!(reach[i] >> i & 1))
			continue;
		for (size_t j = 0; j < n; j++) {
			depth[j] += unsigned(cycle >> j & 1);
			succ[j] &= ~(1ull << first);
		}
		nest_loops(cycle, succ, depth);
	}
}

// How many loops of the region hold each block.
std::vector<unsigned>
compiler::loop_depths() const
{
	static_assert(max_region_blocks <= 64, "the block sets are 64-bit masks");
	const size_t n = blocks.size();
	std::vector<uint64_t> succ(n);
	const std::vector<std::vector<int>> to = successors();
	for (size_t i = 0; i < n; i++)
		for (int j : to[i])
			succ[i] |= 1ull << j;
	std::vector<unsigned> depth(n);
	nest_loops(n == 64 ? ~0ull : (1ull << n) - 1, succ, depth);
	return depth;
}

// The eight guest registers used most get host registers, a use inside a loop counting as
// many, and inside a loop in a loop as many again.
void
compiler::choose_registers()
{
	constexpr unsigned loop_weight = 8, deepest = 3;
	const std::vector<unsigned> depth = loop_depths();
	unsigned count[32] = {};
	for (size_t k = 0; k < blocks.size(); k++) {
		const block &b = blocks[k];
		unsigned weight = 1;
		for (unsigned d = 0; d < std::min(depth[k], deepest); d++)
			weight *= loop_weight;
		for (unsigned i = b.start; i < b.start + b.count; i++) {
			reg_use u = uses(ops[i]);
			written |= u.writes;
			for (unsigned g = 1; g < 32; g++)
				count[g] += ((u.reads | u.writes) >> g & 1) * weight;
		}
	}
	for (unsigned g = 0; g < 32; g++)
		pin[g] = no_reg;
	unsigned order[31];
	for (unsigned g = 1; g < 32; g++)
		order[g - 1] = g;
	std::stable_sort(order, order + 31, [&](unsigned x, unsigned y) { return count[x] > count[y]; });
	for (unsigned k = 0; k < std::size(pinnable) && count[order[k]]; k++) {
		pin[order[k]] = pinnable[k];
		pinned_mask |= 1u << order[k];
	}
	written &= pinned_mask;
}

rm
compiler::src(unsigned g) const
{
	reg p = pinned(g);
	return p != no_reg ? rm(p) : rm(gm(g));
}

// The guest register's value in a host register: its own, or scratch.
reg
compiler::load(unsigned g, reg scratch)
{
	if (g == 0 || g >= 32) {
		a.mov(scratch, 0u);
		return scratch;
	}
	reg p = pinned(g);
	if (p != no_reg)
		return p;
	a.mov(scratch, gm(g));
	return scratch;
}

// The guest register's value in r itself.
void
compiler::load_into(reg r, unsigned g)
{
	reg v = load(g, r);
	if (v != r)
		a.mov(r, v);
}

void
compiler::def(unsigned g, reg v)
{
	if (g == 0 || g >= 32)
		return;
	reg p = pinned(g);
	if (p == v)
		return;
	if (p != no_reg)
		a.mov(p, v);
	else
		a.mov(gm(g), v);
}

// Guest register g = v, leaving the flags alone.
void
compiler::set_const(unsigned g, uint32_t v)
{
	if (g == 0 || g >= 32)
		return;
	reg p = pinned(g);
	if (p != no_reg)
		a.mov(p, v);
	else
		a.mov(gm(g), v);
}

void
compiler::move(unsigned d, unsigned s)
{
	if (d == 0 || d >= 32 || d == s)
		return;
	if (s == 0) {
		set_const(d, 0);
		return;
	}
	reg pd = pinned(d);
	if (pd != no_reg)
		a.mov(pd, src(s));
	else
		def(d, load(s, rax));
}

void
compiler::spill()
{
	for (unsigned g = 1; g < 32; g++)
		if (written >> g & 1)
			a.mov(gm(g), pin[g]);
}

void
compiler::reload_caller_saved()
{
	for (unsigned g = 1; g < 32; g++)
		if ((pinned_mask >> g & 1) && caller_saved(pin[g]))
			a.mov(pin[g], gm(g));
}

} // namespace board::cpu_impl
