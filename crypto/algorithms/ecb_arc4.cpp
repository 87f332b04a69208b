// "ecb(arc4)": the ARC4 stream over scatter lists as a blkcipher, one walk step at a time.
// The keystream lives in the transform's context and carries on across calls; the
// transform is its user's alone. Registered at the device level after the one-byte "arc4".
#include <crypto/arc4.h>
#include <crypto/blkcipher.h>
#include <crypto/ecb_arc4.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

static int
ecb_arc4_crypt_walk(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
		    unsigned int nbytes)
{
	auto *ctx = static_cast<arc4_ctx *>(crypto_tfm_ctx(desc->tfm));
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);

	int err = blkcipher_walk_virt(desc, &walk);
	while (walk.nbytes) {
		arc4_stream(ctx, walk.dst.virt.addr, walk.src.virt.addr, walk.nbytes);
		err = blkcipher_walk_done(desc, &walk, 0);
	}
	return err;
}

static crypto_alg ecb_arc4_algs[] = {{
	.link = {&ecb_arc4_algs[0].link, &ecb_arc4_algs[0].link},
	.users = {&ecb_arc4_algs[0].users, &ecb_arc4_algs[0].users},
	.flags = CRYPTO_ALG_TYPE_BLKCIPHER,
	.block_size = ARC4_BLOCK_SIZE,
	.ctx_size = sizeof(arc4_ctx),
	.align_mask = 0,
	.priority = 100,
	.refcnt = {0},
	.name = "ecb(arc4)",
	.driver_name = "",
	.type = &crypto_blkcipher_type,
	.u = {.blkcipher = {
		.setkey = arc4_setkey,
		.encrypt = ecb_arc4_crypt_walk,
		.decrypt = ecb_arc4_crypt_walk,
		.geniv = nullptr,
		.min_keysize = ARC4_MIN_KEY_SIZE,
		.max_keysize = ARC4_MAX_KEY_SIZE,
		.ivsize = 0,
	}},
	.init = nullptr,
	.exit = nullptr,
	.destroy = nullptr,
	.owner = nullptr,
}};

__init int
ecb_arc4_module_init()
{
	return crypto_register_algs(ecb_arc4_algs, sizeof(ecb_arc4_algs) / sizeof(ecb_arc4_algs[0]));
}
device_initcall(ecb_arc4_module_init);

} // namespace kernel
