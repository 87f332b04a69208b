// The algorithm list and its lookups: references on algorithms and their modules, the
// search by name (an exact driver name wins at once, otherwise the highest priority among
// generic-name matches), the larval lookup that asks for modules and parks a request
// larval, and the general lookup behind every transform allocation.
//
// Locks: crypto_alg_sem for reading around searches, for writing when a request larval
// goes on the list or a flag changes. Module requests, notifier calls and larval waits run
// with no lock held.
#include <crypto/algapi.h>
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/notifier.h>
#include <lib/err.h>
#include <lib/string.h>

#include "internal.h"

namespace kernel {

list_link crypto_alg_list = {&crypto_alg_list, &crypto_alg_list};
rw_semaphore crypto_alg_sem = RWSEM_INITIALIZER(crypto_alg_sem);
blocking_notifier_head crypto_chain = BLOCKING_NOTIFIER_INIT(crypto_chain);

crypto_alg *
crypto_mod_get(crypto_alg *alg)
{
	if (!try_module_get(alg->owner))
		return nullptr;
	atomic_inc(&alg->refcnt);
	return alg;
}

void
crypto_mod_put(crypto_alg *alg)
{
	// The destroy hook may free the record, so the module is read first.
	module *owner = alg->owner;

	if (atomic_dec_and_test(&alg->refcnt) && alg->destroy)
		alg->destroy(alg);
	module_put(owner);
}

// A request larval serves only lookups with the very mask that made it.
static bool
crypto_alg_search_skips(const crypto_alg *alg, u32 type, u32 mask)
{
	if (crypto_is_moribund(alg))
		return true;
	if ((alg->flags ^ type) & mask)
		return true;
	if (crypto_is_larval(alg) && alg->driver_name[0] == '\0' &&
	    crypto_larval_of(const_cast<crypto_alg *>(alg))->mask != mask)
		return true;
	return false;
}

crypto_alg *
crypto_alg_search(const char *name, u32 type, u32 mask)
{
	crypto_alg *candidate = nullptr;
	int best = -2;

	for (list_link *link = crypto_alg_list.next; link != &crypto_alg_list; link = link->next) {
		crypto_alg *alg = container_of(link, crypto_alg, link);
		if (crypto_alg_search_skips(alg, type, mask))
			continue;
		bool exact = strcmp(alg->driver_name, name) == 0;
		bool fuzzy = strcmp(alg->name, name) == 0;
		if (!exact && !(fuzzy && alg->priority > best))
			continue;
		if (!crypto_mod_get(alg))
			continue;
		best = alg->priority;
		if (candidate)
			crypto_mod_put(candidate);
		candidate = alg;
		if (exact)
			break;
	}
	return candidate;
}

crypto_alg *
crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	down_read(&crypto_alg_sem);
	crypto_alg *alg = crypto_alg_search(name, type, mask);
	up_read(&crypto_alg_sem);
	return alg;
}

// Puts a request larval on the list unless someone else's algorithm or larval arrived
// meanwhile; returns what the caller is to use (and await, when it is a larval).
static crypto_alg *
crypto_larval_add(const char *name, u32 type, u32 mask)
{
	crypto_larval *larval = crypto_larval_alloc(name, type, mask);
	if (IS_ERR(larval))
		return reinterpret_cast<crypto_alg *>(larval);
	// One reference for the list, one for the creator.
	atomic_set(&larval->alg.refcnt, 2);

	down_write(&crypto_alg_sem);
	crypto_alg *found = crypto_alg_search(name, type, mask);
	if (!found) {
		found = &larval->alg;
		list_add(&found->link, &crypto_alg_list);
	}
	up_write(&crypto_alg_sem);

	if (found != &larval->alg) {
		kfree(larval);
		if (crypto_is_larval(found))
			found = crypto_larval_await(found);
	}
	return found;
}

crypto_alg *
crypto_larval_lookup(const char *name, u32 type, u32 mask)
{
	if (!name)
		return ERR_PTR<crypto_alg>(-ENOENT);

	mask &= ~(CRYPTO_ALG_LARVAL | CRYPTO_ALG_DEAD);
	type &= mask;

	crypto_alg *alg = crypto_alg_lookup(name, type, mask);
	if (!alg) {
		(void)__request_module(true, "crypto-%s", name);
		if (!((type ^ CRYPTO_ALG_NEED_FALLBACK) & mask & CRYPTO_ALG_NEED_FALLBACK))
			(void)__request_module(true, "crypto-%s-all", name);
		alg = crypto_alg_lookup(name, type, mask);
	}

	if (alg)
		return crypto_is_larval(alg) ? crypto_larval_await(alg) : alg;
	return crypto_larval_add(name, type, mask);
}

int
crypto_probing_notify(unsigned long event, void *data)
{
	int result = blocking_notifier_call_chain(&crypto_chain, event, data);
	if (result == NOTIFY_DONE) {
		(void)__request_module(true, "%s", "cryptomgr");
		result = blocking_notifier_call_chain(&crypto_chain, event, data);
	}
	return result;
}

crypto_alg *
crypto_alg_mod_lookup(const char *name, u32 type, u32 mask)
{
	// By default only algorithms that passed their test are served.
	if (!((type | mask) & CRYPTO_ALG_TESTED)) {
		type |= CRYPTO_ALG_TESTED;
		mask |= CRYPTO_ALG_TESTED;
	}

	crypto_alg *larval = crypto_larval_lookup(name, type, mask);
	if (IS_ERR(larval) || !crypto_is_larval(larval))
		return larval;

	crypto_alg *alg;
	// Either way the creator's reference goes here and the list's with the kill.
	if (crypto_probing_notify(CRYPTO_MSG_ALG_REQUEST, larval) == NOTIFY_STOP) {
		alg = crypto_larval_await(larval);
	} else {
		crypto_mod_put(larval);
		alg = ERR_PTR<crypto_alg>(-ENOENT);
	}
	crypto_larval_kill(larval);
	return alg;
}

int
crypto_has_alg(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return 0;
	crypto_mod_put(alg);
	return 1;
}

void
crypto_shoot_alg(crypto_alg *alg)
{
	down_write(&crypto_alg_sem);
	alg->flags |= CRYPTO_ALG_DYING;
	up_write(&crypto_alg_sem);
}

} // namespace kernel
