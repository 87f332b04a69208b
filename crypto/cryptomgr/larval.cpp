// Larvals: the placeholders a lookup puts on crypto_alg_list while an algorithm is built
// for it, and that registration puts in front of an algorithm until its test is reported.
// Making one takes no lock; killing one takes crypto_alg_sem for writing; awaiting one
// sleeps without any lock held.
#include <crypto/algapi.h>
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/completion.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../internal.h"

namespace kernel {

bool
crypto_is_larval(const crypto_alg *alg)
{
	return alg->flags & CRYPTO_ALG_LARVAL;
}

// The last reference is gone: nobody can reach the larval any more.
static void
crypto_larval_destroy(crypto_alg *alg)
{
	crypto_larval *larval = crypto_larval_of(alg);

	if (larval->adult)
		crypto_mod_put(larval->adult);
	kfree(larval);
}

crypto_larval *
crypto_larval_alloc(const char *name, u32 type, u32 mask)
{
	auto *larval = static_cast<crypto_larval *>(__kmalloc(sizeof(crypto_larval), GFP_KERNEL));
	if (!larval)
		return ERR_PTR<crypto_larval>(-ENOMEM);
	memset(larval, 0, sizeof(*larval));

	larval->mask = mask;
	larval->alg.flags = CRYPTO_ALG_LARVAL | type;
	larval->alg.priority = -1;
	larval->alg.destroy = crypto_larval_destroy;
	list_init(&larval->alg.link);
	list_init(&larval->alg.users);
	atomic_set(&larval->alg.refcnt, 1);
	strlcpy(larval->alg.name, name, CRYPTO_MAX_ALG_NAME);
	init_completion(&larval->done);
	return larval;
}

void
crypto_larval_kill(crypto_alg *alg)
{
	crypto_larval *larval = crypto_larval_of(alg);

	down_write(&crypto_alg_sem);
	list_del(&alg->link);
	up_write(&crypto_alg_sem);
	complete_all(&larval->done);
	crypto_mod_put(alg);
}

// Turns the end of a wait into the adult or the reason there is none.
static crypto_alg *
crypto_larval_outcome(crypto_larval *larval, long wait_result)
{
	if (wait_result < 0)
		return ERR_PTR<crypto_alg>(-EINTR);
	if (wait_result == 0)
		return ERR_PTR<crypto_alg>(-ETIMEDOUT);
	crypto_alg *adult = larval->adult;
	if (!adult)
		return ERR_PTR<crypto_alg>(-ENOENT);
	// A test larval's adult that failed its test must not be handed out.
	if (crypto_is_test_larval(larval) && !(adult->flags & CRYPTO_ALG_TESTED))
		return ERR_PTR<crypto_alg>(-EAGAIN);
	if (!crypto_mod_get(adult))
		return ERR_PTR<crypto_alg>(-EAGAIN);
	return adult;
}

crypto_alg *
crypto_larval_await(crypto_alg *alg)
{
	crypto_larval *larval = crypto_larval_of(alg);
	long waited = wait_for_completion_killable_timeout(&larval->done,
							     CRYPTO_LARVAL_WAIT_TICKS);
	crypto_alg *result = crypto_larval_outcome(larval, waited);

	crypto_mod_put(alg);
	return result;
}

} // namespace kernel
