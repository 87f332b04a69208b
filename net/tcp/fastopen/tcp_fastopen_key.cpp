// The cookie key: one context (an "aes" cipher with its 16-byte key) published through a
// single pointer that softirq readers take under RCU; a new key replaces the context and
// the old one is freed after a grace period. The first key is random, made at run time
// when Fast Open is first turned on; none is built in.
#include <crypto/crypto.h>
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/tcp/tcp.h>
#include "tcp_fastopen.h"
#include <kernel/net/tcp/tcp_registry.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr unsigned key_bytes = 16;
constexpr unsigned block_bytes = 16;

struct tcp_fastopen_context {
	crypto_tfm *tfm;
	u8 key[key_bytes];
	rcu_head rcu;
};

tcp_fastopen_context *fastopen_ctx;
// Orders the setters; readers take no lock.
constinit spinlock fastopen_ctx_lock = {};

void
tcp_fastopen_ctx_release(rcu_head *head)
{
	tcp_fastopen_context *ctx = container_of(head, tcp_fastopen_context, rcu);
	crypto_free_tfm(ctx->tfm);
	kzfree(ctx);	// it holds a copy of the key
}

} // namespace

int
tcp_fastopen_set_key(const u32 words[4])
{
	auto *ctx = static_cast<tcp_fastopen_context *>(
		kzalloc(sizeof(tcp_fastopen_context), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	ctx->tfm = crypto_alloc_base("aes", CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(ctx->tfm)) {
		const int err = int(PTR_ERR(ctx->tfm));
		kfree(ctx);
		printk(KERN_ERR "TCP: TFO aes cipher alloc error: %d\n", err);
		return err;
	}
	memcpy(ctx->key, words, key_bytes);
	if (const int err = crypto_cipher_setkey(ctx->tfm, ctx->key, key_bytes)) {
		printk(KERN_ERR "TCP: TFO cipher key error: %d\n", err);
		crypto_free_tfm(ctx->tfm);
		kzfree(ctx);
		return err;
	}
	tcp_fastopen_context *old;
	{
		spin_guard guard(&fastopen_ctx_lock);
		old = fastopen_ctx;
		rcu_assign_pointer(fastopen_ctx, ctx);
	}
	if (old)
		call_rcu(&old->rcu, tcp_fastopen_ctx_release);
	return 0;
}

void
tcp_fastopen_get_key(u32 words[4])
{
	rcu_read_lock();
	if (const tcp_fastopen_context *ctx = rcu_dereference(fastopen_ctx))
		memcpy(words, ctx->key, key_bytes);
	else
		memset(words, 0, key_bytes);
	rcu_read_unlock();
}

void
tcp_fastopen_key_init_once(bool publish)
{
	// The random key lives on only in the published context; the once-buffer is cleared.
	static u32 first_key[4];
	if (net_get_random_once(first_key, key_bytes)) {
		if (publish)
			(void)tcp_fastopen_set_key(first_key);
		memzero_explicit(first_key, key_bytes);
	}
}

bool
tcp_fastopen_cookie_gen(u32 peer, u32 local, tcp_fastopen_cookie *foc)
{
	bool made = false;
	rcu_read_lock();
	if (tcp_fastopen_context *ctx = rcu_dereference(fastopen_ctx)) {
		// {peer, local, 0, 0} as they stand on the wire: one AES block.
		alignas(4) u8 block[block_bytes] = {};
		memcpy(block, &peer, 4);
		memcpy(block + 4, &local, 4);
		crypto_cipher_encrypt_one(ctx->tfm, block, block);
		memcpy(foc->val, block, TCP_FASTOPEN_COOKIE_SIZE);
		foc->len = TCP_FASTOPEN_COOKIE_SIZE;
		made = true;
	}
	rcu_read_unlock();
	return made;
}

} // namespace kernel
