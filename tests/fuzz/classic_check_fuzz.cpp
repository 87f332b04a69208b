// Random classic programs against the checker, the interpreter's only guard: any program
// it accepts must end in a return, jump only inside itself, never divide or take the
// remainder by a constant 0 or shift by more than 31, address scratch words 0-15 only, and
// read no scratch word that some path to the read leaves unwritten. The last is checked
// by walking every path (states pc and written set, each visited once).
// Input: 8 bytes an instruction, at most 64; a code byte below 0x80 picks one of the
// accepted codes, so that most programs get past the code check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <kernel/net/core/filter.h>

#include "filter_internal.h"
#include "host_doubles.h"

using namespace kernel;

// The conversion only takes the helpers' distances; nothing here runs them.
namespace kernel {
u64 bpf_helper_nlattr(u64, u64, u64, u64, u64) { return 0; }
u64 bpf_helper_nlattr_nest(u64, u64, u64, u64, u64) { return 0; }
u64 bpf_helper_payload_offset(u64, u64, u64, u64, u64) { return 0; }
u64 bpf_helper_cpu_id(u64, u64, u64, u64, u64) { return 0; }
u64 bpf_helper_random(u64, u64, u64, u64, u64) { return 0; }
s32 bpf_helper_distance(bpf_helper_fn) { return 0; }
} // namespace kernel

namespace {

const u16 accepted[] = {
	0x00, 0x01, 0x02, 0x03, 0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C, 0x44, 0x4C,
	0x54, 0x5C, 0x64, 0x6C, 0x74, 0x7C, 0x84, 0x94, 0x9C, 0xA4, 0xAC, 0x05, 0x15, 0x1D,
	0x25, 0x2D, 0x35, 0x3D, 0x45, 0x4D, 0x06, 0x16, 0x07, 0x87, 0x20, 0x28, 0x30, 0x40,
	0x48, 0x50, 0x60, 0x61, 0x80, 0x81, 0xB1};

bool
is_cond_jump(u16 code)
{
	return (code & 7) == 5 && code != 0x05;
}

// Every successor of pc inside the program, or abort.
std::vector<unsigned>
successors(const std::vector<sock_filter> &p, unsigned pc)
{
	const sock_filter &f = p[pc];
	const size_t n = p.size();
	if (f.code == 0x06 || f.code == 0x16)
		return {};
	if (f.code == 0x05) {
		const uint64_t t = uint64_t(pc) + 1 + f.k;
		if (t >= n)
			std::abort();
		return {unsigned(t)};
	}
	if (is_cond_jump(f.code)) {
		if (pc + 1u + f.jt >= n || pc + 1u + f.jf >= n)
			std::abort();
		return {pc + 1u + f.jt, pc + 1u + f.jf};
	}
	if (pc + 1 >= n)
		std::abort();	// fell off the end
	return {pc + 1};
}

void
check_accepted(const std::vector<sock_filter> &p)
{
	for (const sock_filter &f : p) {
		if ((f.code == 0x34 || f.code == 0x94) && f.k == 0)
			std::abort();
		if ((f.code == 0x64 || f.code == 0x74) && f.k > 31)
			std::abort();
		if ((f.code == 0x02 || f.code == 0x03 || f.code == 0x60 || f.code == 0x61) &&
		    f.k >= 16)
			std::abort();
	}
	std::set<std::pair<unsigned, unsigned>> seen;
	std::vector<std::pair<unsigned, unsigned>> work = {{0, 0}};
	while (!work.empty()) {
		auto [pc, written] = work.back();
		work.pop_back();
		if (!seen.insert({pc, written}).second)
			continue;
		const sock_filter &f = p[pc];
		if ((f.code == 0x60 || f.code == 0x61) && !(written & (1u << f.k)))
			std::abort();
		if (f.code == 0x02 || f.code == 0x03)
			written |= 1u << f.k;
		for (unsigned next : successors(p, pc))
			work.push_back({next, written});
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<sock_filter> prog;
	for (size_t at = 0; at + 8 <= size && prog.size() < 64; at += 8) {
		sock_filter f;
		std::memcpy(&f, data + at, sizeof f);
		if (data[at] < 0x80)
			f.code = accepted[data[at] % (sizeof accepted / sizeof accepted[0])];
		// Small constants for scratch words, shifts and jumps now and then.
		if (data[at + 1] & 0x80)
			f.k &= 0x1F;
		prog.push_back(f);
	}
	if (prog.empty())
		return 0;
	if (bpf_check_classic(prog.data(), unsigned(prog.size())) == 0) {
		check_accepted(prog);
		// Whatever it accepts converts.
		unsigned len = 0;
		if (bpf_convert_classic(prog.data(), unsigned(prog.size()), nullptr, &len))
			std::abort();
		std::vector<bpf_insn> out(len);
		if (bpf_convert_classic(prog.data(), unsigned(prog.size()), out.data(), &len))
			std::abort();
	}
	return 0;
}
