// ARC4, the RC4 stream cipher, on a caller-supplied context. The keystream carries on
// across calls until the key is set again; encryption and decryption are one operation.
#pragma once

#include <crypto/crypto.h>

namespace kernel {

constexpr unsigned int ARC4_MIN_KEY_SIZE = 1;
constexpr unsigned int ARC4_MAX_KEY_SIZE = 256;
constexpr unsigned int ARC4_BLOCK_SIZE = 1;

struct arc4_ctx {
	u32 S[256];			// the permutation, values 0 to 255
	u32 x;
	u32 y;
};
static_assert(sizeof(arc4_ctx) == 1032);

// The key schedule; keylen must be 1 to 256 (the cipher front end checks it).
void arc4_set_key_ctx(arc4_ctx *ctx, const u8 *key, unsigned int keylen);
// XORs len bytes of keystream into in, giving out (which may be in).
void arc4_stream(arc4_ctx *ctx, u8 *out, const u8 *in, unsigned int len);

// The cipher's operations: the key schedule on the transform's context (always 0) and one
// byte of the stream.
int arc4_setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
void arc4_crypt_byte(crypto_tfm *tfm, u8 *dst, const u8 *src);

// Registers "arc4" ("arc4-generic"); the device-level init function.
int arc4_module_init();

} // namespace kernel
