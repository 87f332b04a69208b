// Bare MD5 and SHA-1 compression functions, one 64-byte block per call, used as mixing
// functions (random pool output, sequence numbers, SYN cookies). No padding, length or
// finalisation happens here; that is the caller's business.
#pragma once

#include <lib/types.h>

namespace kernel {

constexpr int MD5_DIGEST_WORDS = 4;
constexpr int MD5_MESSAGE_WORDS = 16;
constexpr int SHA_DIGEST_WORDS = 5;
constexpr int SHA_MESSAGE_BYTES = 64;
constexpr int SHA_WORKSPACE_WORDS = 16;

// The MD5 compression: state (4 words) updated in place from a block of 16 words in the
// processor's own (little-endian) order, as the MD5 standard reads its block.
void md5_transform(u32 *state, const u32 *block);

// The SHA-1 compression: state (5 words) updated in place from 64 bytes read as big-endian
// words at any alignment. work is the caller's 16-word schedule window; it is left holding
// words derived from data, so callers with secrets clear it themselves.
void sha_transform(u32 *state, const u8 *data, u32 *work);

// The five SHA-1 initial values.
void sha1_state_init(u32 *state);

} // namespace kernel
