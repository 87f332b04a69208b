// "krng", the kernel's standard generator ("stdrng"): every output comes straight from the
// system random pool, so it keeps no state and a reset has nothing to do. Registered at
// the device level of start-up, after the ciphers. No lock: the pool locks itself.
#include <crypto/rng.h>
#include <kernel/init/initcall.h>
#include <kernel/random.h>
#include <lib/compiler.h>

namespace kernel {

static int
krng_generate(crypto_tfm *, u8 *buffer, unsigned int len)
{
	get_random_bytes(buffer, len);
	return 0;
}

static int
krng_reset(crypto_tfm *, u8 *, unsigned int)
{
	return 0;
}

static crypto_alg krng_alg = {
	.link = {&krng_alg.link, &krng_alg.link},
	.users = {&krng_alg.users, &krng_alg.users},
	.flags = CRYPTO_ALG_TYPE_RNG,
	.block_size = 0,
	.ctx_size = 0,
	.align_mask = 0,
	.priority = 200,
	.refcnt = {0},
	.name = "stdrng",
	.driver_name = "krng",
	.type = &crypto_rng_type,
	.u = {.words = {}},
	.init = nullptr,
	.exit = nullptr,
	.destroy = nullptr,
	.owner = nullptr,
};

// The per-kind block has no member of its own in the record's union, so it is filled
// here rather than in the initializer.
__init int
krng_module_init()
{
	rng_alg *rng = crypto_rng_alg(&krng_alg);
	rng->generate = krng_generate;
	rng->reset = krng_reset;
	rng->seed_size = 0;
	return crypto_register_alg(&krng_alg);
}
device_initcall(krng_module_init);

} // namespace kernel
