// In-kernel case of the asynchronous IV generator with the real "crypto" work queue: a
// request that finds the generator busy is postponed and finished by a worker thread, with
// the IV the busy request left behind.
#include <crypto/algapi.h>
#include <crypto/blkcipher.h>
#include <crypto/rng.h>
#include <crypto/scatterwalk.h>
#include <crypto/skcipher.h>
#include <crypto/template.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/scatterlist.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr unsigned int XOR_BLOCK = 8;

// Called once from inside the next encryption, as a request arriving then would be.
void (*during_encrypt)();

// CBC over XOR with the key byte: the IV left behind is the last ciphertext block.
int
xor_cbc_encrypt(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
		unsigned int nbytes)
{
	static u8 data[64];
	if (nbytes % XOR_BLOCK || nbytes > sizeof(data))
		return -EINVAL;
	u8 key = *static_cast<u8 *>(crypto_tfm_ctx(desc->tfm));
	auto *iv = static_cast<u8 *>(desc->info);
	scatterwalk_map_and_copy(data, src, 0, nbytes, 0);
	for (unsigned int at = 0; at < nbytes; at += XOR_BLOCK)
		for (unsigned int i = 0; i < XOR_BLOCK; i++)
			iv[i] = data[at + i] = data[at + i] ^ iv[i] ^ key;
	scatterwalk_map_and_copy(data, dst, 0, nbytes, 1);
	if (during_encrypt) {
		void (*hook)() = during_encrypt;
		during_encrypt = nullptr;
		hook();
	}
	return 0;
}

int
xor_setkey(crypto_tfm *tfm, const u8 *key, unsigned int)
{
	*static_cast<u8 *>(crypto_tfm_ctx(tfm)) = key[0];
	return 0;
}

// Asks for "chainiv" by name, as its block size alone would choose "eseqiv".
crypto_alg xor_cbc = {
	.link = {&xor_cbc.link, &xor_cbc.link},
	.users = {&xor_cbc.users, &xor_cbc.users},
	.flags = CRYPTO_ALG_TYPE_BLKCIPHER,
	.block_size = XOR_BLOCK,
	.ctx_size = 1,
	.align_mask = 0,
	.priority = 100,
	.refcnt = {0},
	.name = "ktest-cbc(xor)",
	.driver_name = "ktest-cbc-xor",
	.type = &crypto_blkcipher_type,
	.u = {.blkcipher = {xor_setkey, xor_cbc_encrypt, xor_cbc_encrypt, "chainiv", 1, 1,
			    XOR_BLOCK}},
	.init = nullptr,
	.exit = nullptr,
	.destroy = nullptr,
	.owner = nullptr,
};

// A generator request with room for the generator's context behind it.
struct giv_request {
	alignas(16) u8 mem[1024];
	givcrypt_request *req;
	u8 iv[XOR_BLOCK];
	u8 giv[XOR_BLOCK];
	u8 data[2 * XOR_BLOCK];
	scatterlist sg[1];
	completion done;
	int completed_err;
	char completed_in[sizeof(task_struct::comm)];

	bool setup(crypto_tfm *tfm, u8 first)
	{
		if (sizeof(givcrypt_request) + tfm->ops.ablkcipher.reqsize > sizeof(mem))
			return false;
		req = reinterpret_cast<givcrypt_request *>(mem);
		for (unsigned int i = 0; i < sizeof(data); i++)
			data[i] = static_cast<u8>(first + i);
		memset(iv, 0xee, sizeof(iv));
		sg_init_one(sg, data, sizeof(data));
		init_completion(&done);
		completed_err = 1;
		completed_in[0] = '\0';
		skcipher_givcrypt_set_tfm(req, tfm);
		req->creq.base.flags = 0;
		req->creq.base.complete = finished;
		req->creq.base.data = this;
		req->creq.src = req->creq.dst = sg;
		req->creq.nbytes = sizeof(data);
		req->creq.info = iv;
		req->seq = 0;
		req->giv = giv;
		return true;
	}

	static void finished(crypto_request_head *base, int err)
	{
		auto *self = static_cast<giv_request *>(base->data);
		self->completed_err = err;
		strlcpy(self->completed_in, get_current()->comm, sizeof(self->completed_in));
		complete(&self->done);
	}

	int run() { return crypto_skcipher_givencrypt(req); }
};

giv_request warm_up, busy, postponed;
int postponed_result;

void
submit_postponed()
{
	postponed_result = postponed.run();
}

} // namespace

KTEST(crypto_geniv, async_chainiv_finishes_a_postponed_request_on_the_crypto_work_queue)
{
	KTEST_EXPECT_EQ(crypto_register_alg(&xor_cbc), 0);
	crypto_tfm *tfm = crypto_alloc_ablkcipher("ktest-cbc(xor)", 0, 0);
	KTEST_EXPECT(!IS_ERR_OR_NULL(tfm));
	if (IS_ERR_OR_NULL(tfm)) {
		(void)crypto_unregister_alg(&xor_cbc);
		return;
	}
	// The generator was built under the cipher's own names.
	KTEST_EXPECT(tfm->alg != &xor_cbc);
	KTEST_EXPECT_STREQ(tfm->alg->driver_name, "ktest-cbc-xor");
	KTEST_EXPECT_EQ(tfm->alg->flags & (CRYPTO_ALG_GENIV | CRYPTO_ALG_ASYNC),
			CRYPTO_ALG_GENIV | CRYPTO_ALG_ASYNC);
	const u8 key = 0x5a;
	KTEST_EXPECT_EQ(crypto_ablkcipher_setkey(tfm, &key, 1), 0);

	KTEST_EXPECT(warm_up.setup(tfm, 0x10) && busy.setup(tfm, 0x20) &&
		     postponed.setup(tfm, 0x30));
	// The first request seeds the chain from the default generator; it fails only when
	// the system pool has nothing to give, and the chain then starts from zero.
	int seeded = warm_up.run();
	KTEST_EXPECT(seeded == 0 || seeded == -ENOSYS);

	during_encrypt = submit_postponed;
	KTEST_EXPECT_EQ(busy.run(), 0);
	KTEST_EXPECT_EQ(postponed_result, -EINPROGRESS);
	KTEST_EXPECT(wait_for_completion_timeout(&postponed.done, 100) > 0);
	KTEST_EXPECT_EQ(postponed.completed_err, 0);
	KTEST_EXPECT_EQ(strncmp(postponed.completed_in, "kworker/", 8), 0);
	// Its IV is the one the busy request left: that request's last ciphertext block.
	KTEST_EXPECT_EQ(memcmp(postponed.giv, busy.data + XOR_BLOCK, XOR_BLOCK), 0);
	// The queue drained and the generator is free: the next request goes straight through.
	giv_request &next = warm_up;
	KTEST_EXPECT(next.setup(tfm, 0x40));
	KTEST_EXPECT_EQ(next.run(), 0);
	KTEST_EXPECT_EQ(memcmp(next.giv, postponed.data + XOR_BLOCK, XOR_BLOCK), 0);

	crypto_free_tfm(tfm);
	while (!list_empty(&xor_cbc.users)) {
		auto *spawn = container_of(xor_cbc.users.next, crypto_spawn, list);
		KTEST_EXPECT_EQ(crypto_unregister_instance(&spawn->inst->alg), 0);
	}
	KTEST_EXPECT_EQ(crypto_unregister_alg(&xor_cbc), 0);
	KTEST_EXPECT(crypto_default_rng == nullptr);
}

} // namespace kernel
