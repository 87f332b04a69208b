// AES (FIPS-197) as a single-block cipher: the key schedules, the exported round tables and
// the block transforms on a caller-supplied context. Columns of the state and of the key
// schedules are little-endian 32-bit words: byte r of a column is bits 8r to 8r+7.
#pragma once

#include <crypto/crypto.h>

namespace kernel {

constexpr unsigned int AES_MIN_KEY_SIZE = 16;
constexpr unsigned int AES_MAX_KEY_SIZE = 32;
constexpr unsigned int AES_BLOCK_SIZE = 16;
// 4 (Nr + 1) words for the longest key (Nr = 14).
constexpr unsigned int AES_MAX_KEYLENGTH_U32 = 60;

struct crypto_aes_ctx {
	u32 key_enc[AES_MAX_KEYLENGTH_U32];
	u32 key_dec[AES_MAX_KEYLENGTH_U32];
	u32 key_length;			// bytes: 16, 24 or 32
};
static_assert(sizeof(crypto_aes_ctx) == 484);

// The round tables: ft and it combine the (inverse) S-box with (inverse) MixColumns for
// the full rounds, fl and il hold the bare S-box bytes for the last round; table k is
// table 0 rotated (ft, it) or shifted (fl, il) left by 8k bits.
extern const u32 (&crypto_ft_tab)[4][256];
extern const u32 (&crypto_fl_tab)[4][256];
extern const u32 (&crypto_it_tab)[4][256];
extern const u32 (&crypto_il_tab)[4][256];

// Fills both schedules of ctx: 0, or -EINVAL for a length other than 16, 24 or 32.
[[nodiscard]] int crypto_aes_expand_key(crypto_aes_ctx *ctx, const u8 *key, unsigned int keylen);
// The cipher's setkey: as above on the transform's context; -EINVAL also sets
// CRYPTO_TFM_RES_BAD_KEY_LEN on tfm.
[[nodiscard]] int crypto_aes_set_key(crypto_tfm *tfm, const u8 *key, unsigned int keylen);

// One 16-byte block from src to dst (which may be the same) with an expanded context.
void aes_encrypt_block_ctx(const crypto_aes_ctx *ctx, u8 *dst, const u8 *src);
void aes_decrypt_block_ctx(const crypto_aes_ctx *ctx, u8 *dst, const u8 *src);

// The cipher's block operations on a transform whose key is set; the addresses must be
// 4-byte aligned (the cipher front end bounces others).
void aes_encrypt_block(crypto_tfm *tfm, u8 *dst, const u8 *src);
void aes_decrypt_block(crypto_tfm *tfm, u8 *dst, const u8 *src);

// Registers "aes" ("aes-generic"); the device-level init function.
int aes_module_init();

} // namespace kernel
