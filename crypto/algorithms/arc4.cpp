// ARC4, the RC4 stream cipher: the key schedule, the keystream, and the one-byte cipher
// "arc4" registered at the device level of start-up. Contexts are the caller's; no lock.
#include <crypto/algapi.h>
#include <crypto/arc4.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

void
arc4_set_key_ctx(arc4_ctx *ctx, const u8 *key, unsigned int keylen)
{
	ctx->x = 1;
	ctx->y = 0;
	for (unsigned int i = 0; i < 256; i++)
		ctx->S[i] = i;

	u32 j = 0;
	unsigned int k = 0;
	for (unsigned int i = 0; i < 256; i++) {
		u32 a = ctx->S[i];
		j = (j + key[k] + a) & 0xff;
		ctx->S[i] = ctx->S[j];
		ctx->S[j] = a;
		if (++k >= keylen)
			k = 0;
	}
}

// The state after the key schedule has x = 1, so the first byte uses S[1]: the index
// advance of each step is folded into the previous one.
void
arc4_stream(arc4_ctx *ctx, u8 *out, const u8 *in, unsigned int len)
{
	if (len == 0)
		return;

	u32 *S = ctx->S;
	u32 x = ctx->x;
	u32 y = ctx->y;
	u32 a = S[x];
	y = (y + a) & 0xff;
	u32 b = S[y];

	for (;;) {
		S[y] = a;
		S[x] = b;
		*out++ = *in++ ^ static_cast<u8>(S[(a + b) & 0xff]);
		x = (x + 1) & 0xff;
		if (--len == 0)
			break;
		a = S[x];
		y = (y + a) & 0xff;
		b = S[y];
	}
	ctx->x = x;
	ctx->y = y;
}

int
arc4_setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	arc4_set_key_ctx(static_cast<arc4_ctx *>(crypto_tfm_ctx(tfm)), key, keylen);
	return 0;
}

void
arc4_crypt_byte(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	arc4_stream(static_cast<arc4_ctx *>(crypto_tfm_ctx(tfm)), dst, src, 1);
}

static crypto_alg arc4_algs[] = {{
	.link = {&arc4_algs[0].link, &arc4_algs[0].link},
	.users = {&arc4_algs[0].users, &arc4_algs[0].users},
	.flags = CRYPTO_ALG_TYPE_CIPHER,
	.block_size = ARC4_BLOCK_SIZE,
	.ctx_size = sizeof(arc4_ctx),
	.align_mask = 0,
	.priority = 0,
	.refcnt = {0},
	.name = "arc4",
	.driver_name = "",
	.type = nullptr,
	.u = {.cipher = {
		.min_keysize = ARC4_MIN_KEY_SIZE,
		.max_keysize = ARC4_MAX_KEY_SIZE,
		.setkey = arc4_setkey,
		.encrypt = arc4_crypt_byte,
		.decrypt = arc4_crypt_byte,
	}},
	.init = nullptr,
	.exit = nullptr,
	.destroy = nullptr,
	.owner = nullptr,
}};

__init int
arc4_module_init()
{
	return crypto_register_algs(arc4_algs, sizeof(arc4_algs) / sizeof(arc4_algs[0]));
}
device_initcall(arc4_module_init);

} // namespace kernel
