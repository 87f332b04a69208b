// A fast, non-cryptographic pseudo-random generator (the four-component combined Tausworthe
// generator LFSR113) with one state per processor, and random version-4 UUIDs built on it.
// Never use it for keys or anything an attacker must not predict.
#pragma once

#include <lib/types.h>

namespace kernel {

struct prandom_state {
	u32 s1, s2, s3, s4;
};

// One generator step.
[[nodiscard]] u32 prandom_u32_state(prandom_state *state);
// n bytes: a value per 4 bytes stored little-endian, the last 1-3 bytes from the low bytes
// of one more value.
void prandom_bytes_state(prandom_state *state, void *buf, size_t n);
// Ten steps whose results are discarded, after every seeding.
void prandom_state_warmup(prandom_state *state);

// The same on this processor's state.
[[nodiscard]] u32 prandom_u32();
void prandom_bytes(void *buf, size_t n);
// Mixes entropy into every processor's state.
void prandom_seed(u32 entropy);
// A full seeding of every processor's state from four words (each raised to its word's
// minimum), as the reseed from the random pool does it.
void prandom_seed_full(const u32 words[4]);
// The start-up seeding of every processor's state from jiffies XOR the processor's timing
// value (the Count or Random register, as the architecture finds it).
void prandom_boot_seed(u32 timing);

// 16 random bytes marked as an RFC 4122 version-4 UUID, in little-endian field order (the
// version in byte 7) or big-endian field order (the version in byte 6).
struct uuid_le {
	u8 b[16];
};
struct uuid_be {
	u8 b[16];
};
void uuid_le_gen(uuid_le *uuid);
void uuid_be_gen(uuid_be *uuid);

} // namespace kernel
