// LFSR113 with one state per processor (this system has one). Steps take no lock: a user
// interrupted by another user of the same state may get a correlated value, which a
// non-cryptographic generator accepts.
#include <lib/compiler.h>
#include <lib/prandom.h>

#include <lib/env.h>

namespace kernel {

namespace {

prandom_state cpu_state;

// Each component needs a minimum value, or it degenerates to a constant.
constexpr u32
seed_fixup(u32 x, u32 minimum)
{
	return x < minimum ? x + minimum : x;
}

static_assert(seed_fixup(0, 2) == 2 && seed_fixup(7, 8) == 15 && seed_fixup(16, 16) == 16);

} // namespace

u32
prandom_u32_state(prandom_state *state)
{
	state->s1 = ((state->s1 & 0xfffffffeu) << 18) ^ (((state->s1 << 6) ^ state->s1) >> 13);
	state->s2 = ((state->s2 & 0xfffffff8u) << 2) ^ (((state->s2 << 2) ^ state->s2) >> 27);
	state->s3 = ((state->s3 & 0xfffffff0u) << 7) ^ (((state->s3 << 13) ^ state->s3) >> 21);
	state->s4 = ((state->s4 & 0xffffff80u) << 13) ^ (((state->s4 << 3) ^ state->s4) >> 12);
	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

void
prandom_bytes_state(prandom_state *state, void *buf, size_t n)
{
	u8 *p = static_cast<u8 *>(buf);
	for (; n >= 4; n -= 4) {
		u32 value = prandom_u32_state(state);
		for (int i = 0; i < 4; i++)
			*p++ = static_cast<u8>(value >> (8 * i));
	}
	if (n) {
		u32 value = prandom_u32_state(state);
		for (; n; n--, value >>= 8)
			*p++ = static_cast<u8>(value);
	}
}

// Not boot-only: every reseed after start-up warms the state up again.
void
prandom_state_warmup(prandom_state *state)
{
	for (int i = 0; i < 10; i++)
		(void)prandom_u32_state(state);
}

u32
prandom_u32()
{
	return prandom_u32_state(&cpu_state);
}

void
prandom_bytes(void *buf, size_t n)
{
	prandom_bytes_state(&cpu_state, buf, n);
}

void
prandom_seed(u32 entropy)
{
	cpu_state.s1 = seed_fixup(cpu_state.s1 ^ entropy, 2);
	prandom_state_warmup(&cpu_state);
}

void
prandom_seed_full(const u32 words[4])
{
	cpu_state.s1 = seed_fixup(words[0], 2);
	cpu_state.s2 = seed_fixup(words[1], 8);
	cpu_state.s3 = seed_fixup(words[2], 16);
	cpu_state.s4 = seed_fixup(words[3], 128);
	prandom_state_warmup(&cpu_state);
}

__init void
prandom_boot_seed(u32 timing)
{
	u32 i = static_cast<u32>(jiffies) ^ timing;
	cpu_state.s1 = seed_fixup(i * 69069, 2);
	cpu_state.s2 = seed_fixup(cpu_state.s1 * 69069, 8);
	cpu_state.s3 = seed_fixup(cpu_state.s2 * 69069, 16);
	cpu_state.s4 = seed_fixup(cpu_state.s3 * 69069, 128);
	prandom_state_warmup(&cpu_state);
}

} // namespace kernel
