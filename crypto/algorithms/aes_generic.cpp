// AES with the table-driven round: each full round is four table lookups per column and
// the XOR of the round key, the last round uses the S-box tables. Key expansion fills the
// encryption schedule and the schedule of the equivalent inverse cipher. Registers the
// "aes" cipher at the device level of start-up. Contexts are the caller's; no lock.
#include <crypto/aes.h>
#include <crypto/algapi.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

static constexpr u8 aes_round_constants[10] = {
	0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36,
};

static inline u8
byte_of(u32 w, unsigned int r)
{
	return static_cast<u8>(w >> (8 * r));
}

static inline u32
load_le32(const u8 *p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

static inline void
store_le32(u8 *p, u32 w)
{
	p[0] = byte_of(w, 0);
	p[1] = byte_of(w, 1);
	p[2] = byte_of(w, 2);
	p[3] = byte_of(w, 3);
}

static inline u32
ror32(u32 w, unsigned int bits)
{
	return (w >> bits) | (w << (32 - bits));
}

static inline u32
sub_word(u32 w)
{
	return crypto_fl_tab[0][byte_of(w, 0)] ^ crypto_fl_tab[1][byte_of(w, 1)] ^
	       crypto_fl_tab[2][byte_of(w, 2)] ^ crypto_fl_tab[3][byte_of(w, 3)];
}

// InvMixColumns of a column: the it tables apply it to the inverse S-box of their index,
// so indexing them with the S-box of each byte leaves the bare InvMixColumns.
static inline u32
inv_mix_column(u32 w)
{
	return crypto_it_tab[0][crypto_fl_tab[0][byte_of(w, 0)]] ^
	       crypto_it_tab[1][crypto_fl_tab[0][byte_of(w, 1)]] ^
	       crypto_it_tab[2][crypto_fl_tab[0][byte_of(w, 2)]] ^
	       crypto_it_tab[3][crypto_fl_tab[0][byte_of(w, 3)]];
}

static void
aes_expand_encryption_key(crypto_aes_ctx *ctx, const u8 *key, unsigned int nk,
			  unsigned int words)
{
	u32 *w = ctx->key_enc;

	for (unsigned int i = 0; i < nk; i++)
		w[i] = load_le32(key + 4 * i);
	for (unsigned int i = nk; i < words; i++) {
		u32 temp = w[i - 1];
		if (i % nk == 0)
			// RotWord moves byte 1 to byte 0: a right rotation in this byte order.
			temp = sub_word(ror32(temp, 8)) ^ aes_round_constants[i / nk - 1];
		else if (nk > 6 && i % nk == 4)
			temp = sub_word(temp);
		w[i] = w[i - nk] ^ temp;
	}
}

// The equivalent inverse cipher runs the round keys backwards, with InvMixColumns applied
// to all but the first and last.
static void
aes_expand_decryption_key(crypto_aes_ctx *ctx, unsigned int rounds)
{
	const u32 *ek = ctx->key_enc;
	u32 *dk = ctx->key_dec;
	unsigned int last = 4 * rounds;

	for (unsigned int c = 0; c < 4; c++) {
		dk[c] = ek[last + c];
		dk[last + c] = ek[c];
	}
	for (unsigned int i = 4; i < last; i++)
		dk[i] = inv_mix_column(ek[last - (i & ~3u) + (i & 3u)]);
}

static unsigned int
aes_rounds(u32 key_length)
{
	return key_length / 4 + 6;
}

int
crypto_aes_expand_key(crypto_aes_ctx *ctx, const u8 *key, unsigned int keylen)
{
	if (keylen != 16 && keylen != 24 && keylen != 32)
		return -EINVAL;

	unsigned int rounds = aes_rounds(keylen);
	ctx->key_length = keylen;
	aes_expand_encryption_key(ctx, key, keylen / 4, 4 * (rounds + 1));
	aes_expand_decryption_key(ctx, rounds);
	return 0;
}

int
crypto_aes_set_key(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	auto *ctx = static_cast<crypto_aes_ctx *>(crypto_tfm_ctx(tfm));
	int err = crypto_aes_expand_key(ctx, key, keylen);
	if (err)
		crypto_tfm_set_flags(tfm, CRYPTO_TFM_RES_BAD_KEY_LEN);
	return err;
}

// Row r of output column c comes from input column c + step * r: step 1 is ShiftRows,
// step 3 (that is, -1) InvShiftRows.
static inline u32
aes_column(const u32 (&tab)[4][256], const u32 *s, unsigned int c, unsigned int step)
{
	return tab[0][byte_of(s[c], 0)] ^ tab[1][byte_of(s[(c + step) & 3], 1)] ^
	       tab[2][byte_of(s[(c + 2 * step) & 3], 2)] ^ tab[3][byte_of(s[(c + 3 * step) & 3], 3)];
}

static void
aes_crypt(const u32 *schedule, unsigned int rounds, const u32 (&full)[4][256],
	  const u32 (&last)[4][256], unsigned int step, u8 *dst, const u8 *src)
{
	u32 s[4];
	u32 t[4];

	for (unsigned int c = 0; c < 4; c++)
		s[c] = load_le32(src + 4 * c) ^ schedule[c];
	for (unsigned int round = 1; round < rounds; round++) {
		const u32 *key = schedule + 4 * round;
		for (unsigned int c = 0; c < 4; c++)
			t[c] = aes_column(full, s, c, step) ^ key[c];
		for (unsigned int c = 0; c < 4; c++)
			s[c] = t[c];
	}
	const u32 *key = schedule + 4 * rounds;
	for (unsigned int c = 0; c < 4; c++)
		t[c] = aes_column(last, s, c, step) ^ key[c];
	for (unsigned int c = 0; c < 4; c++)
		store_le32(dst + 4 * c, t[c]);
}

void
aes_encrypt_block_ctx(const crypto_aes_ctx *ctx, u8 *dst, const u8 *src)
{
	aes_crypt(ctx->key_enc, aes_rounds(ctx->key_length), crypto_ft_tab, crypto_fl_tab, 1,
		  dst, src);
}

void
aes_decrypt_block_ctx(const crypto_aes_ctx *ctx, u8 *dst, const u8 *src)
{
	aes_crypt(ctx->key_dec, aes_rounds(ctx->key_length), crypto_it_tab, crypto_il_tab, 3,
		  dst, src);
}

void
aes_encrypt_block(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	aes_encrypt_block_ctx(static_cast<const crypto_aes_ctx *>(crypto_tfm_ctx(tfm)), dst, src);
}

void
aes_decrypt_block(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	aes_decrypt_block_ctx(static_cast<const crypto_aes_ctx *>(crypto_tfm_ctx(tfm)), dst, src);
}

static crypto_alg aes_alg = {
	.link = {&aes_alg.link, &aes_alg.link},
	.users = {&aes_alg.users, &aes_alg.users},
	.flags = CRYPTO_ALG_TYPE_CIPHER,
	.block_size = AES_BLOCK_SIZE,
	.ctx_size = sizeof(crypto_aes_ctx),
	.align_mask = 3,
	.priority = 100,
	.refcnt = {0},
	.name = "aes",
	.driver_name = "aes-generic",
	.type = nullptr,
	.u = {.cipher = {
		.min_keysize = AES_MIN_KEY_SIZE,
		.max_keysize = AES_MAX_KEY_SIZE,
		.setkey = crypto_aes_set_key,
		.encrypt = aes_encrypt_block,
		.decrypt = aes_decrypt_block,
	}},
	.init = nullptr,
	.exit = nullptr,
	.destroy = nullptr,
	.owner = nullptr,
};

__init int
aes_module_init()
{
	return crypto_register_alg(&aes_alg);
}
device_initcall(aes_module_init);

} // namespace kernel
