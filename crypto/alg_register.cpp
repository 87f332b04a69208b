// Registration of algorithms: the checks a record must pass, its insertion behind a test
// larval, the wait for the crypto manager's test report, the report itself, removal, and
// the notifier chain the manager joins.
//
// Locks: crypto_alg_sem for writing around insertion, test reports and removal; the
// unregister event goes out with it held. The register event and the test wait run
// without it, because the manager registers and looks up algorithms while it tests.
//
// A replaced or removed algorithm takes the instances built on it along: they are torn down
// onto a private list under the write lock and released by crypto_remove_final after it.
#include <crypto/algapi.h>
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/notifier.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <lib/err.h>
#include <lib/string.h>

#include "internal.h"

namespace kernel {

static constexpr char generic_suffix[] = "-generic";

// Fills an empty driver name with name + "-generic".
static int
crypto_alg_name_driver(crypto_alg *alg)
{
	if (alg->driver_name[0])
		return 0;
	size_t len = strnlen(alg->name, CRYPTO_MAX_ALG_NAME);
	if (len + sizeof(generic_suffix) > CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	memcpy(alg->driver_name, alg->name, len);
	memcpy(alg->driver_name + len, generic_suffix, sizeof(generic_suffix));
	return 0;
}

int
crypto_alg_check(crypto_alg *alg)
{
	if (alg->align_mask & (alg->align_mask + 1))
		return -EINVAL;
	if (alg->block_size > CRYPTO_MAX_BLOCK_SIZE)
		return -EINVAL;
	if (alg->priority < 0)
		return -EINVAL;
	return crypto_alg_name_driver(alg);
}

// Whether alg may not join the list beside q.
static bool
crypto_alg_clashes(const crypto_alg *q, const crypto_alg *alg)
{
	if (q == alg)
		return true;
	if (crypto_is_moribund(q))
		return false;
	// A larval with our driver name: that algorithm is being tested right now.
	if (crypto_is_larval(q))
		return strcmp(alg->driver_name, q->driver_name) == 0;
	return strcmp(q->driver_name, alg->name) == 0 ||
	       strcmp(q->name, alg->driver_name) == 0;
}

// Caller holds crypto_alg_sem for writing. The test larval, or an error pointer.
crypto_larval *
crypto_alg_insert(crypto_alg *alg)
{
	if (alg->flags & CRYPTO_ALG_DEAD)
		return ERR_PTR<crypto_larval>(-EAGAIN);

	// The clash scan comes first: a record that is already listed must keep its state.
	for (list_link *link = crypto_alg_list.next; link != &crypto_alg_list; link = link->next)
		if (crypto_alg_clashes(container_of(link, crypto_alg, link), alg))
			return ERR_PTR<crypto_larval>(-EEXIST);

	list_init(&alg->users);
	alg->flags &= ~CRYPTO_ALG_TESTED;
	atomic_set(&alg->refcnt, 1);

	crypto_larval *larval = crypto_larval_alloc(alg->name, alg->flags | CRYPTO_ALG_TESTED, 0);
	if (IS_ERR(larval))
		return larval;
	larval->adult = crypto_mod_get(alg);
	if (!larval->adult) {
		kfree(larval);
		return ERR_PTR<crypto_larval>(-ENOENT);
	}
	memcpy(larval->alg.driver_name, alg->driver_name, CRYPTO_MAX_ALG_NAME);
	larval->alg.priority = alg->priority;

	list_add(&alg->link, &crypto_alg_list);
	list_add(&larval->alg.link, &crypto_alg_list);
	return larval;
}

// Hands the algorithm to the crypto manager for testing and waits for the verdict.
void
crypto_alg_await_test(crypto_larval *larval)
{
	int result = crypto_probing_notify(CRYPTO_MSG_ALG_REGISTER, larval->adult);
	if (result == NOTIFY_DONE) {
		// No manager is listening: nobody will test it, so it counts as tested.
		crypto_alg_tested(larval->alg.driver_name, 0);
	} else if (result != NOTIFY_STOP) {
		warn_slowpath_null("crypto/algapi", 335);
		crypto_larval_kill(&larval->alg);
		return;
	}
	if (wait_for_completion_killable(&larval->done) < 0)
		warn_slowpath_null("crypto/algapi", 341);
	crypto_larval_kill(&larval->alg);
}

int
crypto_register_alg(crypto_alg *alg)
{
	int err = crypto_alg_check(alg);
	if (err)
		return err;

	down_write(&crypto_alg_sem);
	crypto_larval *larval = crypto_alg_insert(alg);
	up_write(&crypto_alg_sem);
	if (IS_ERR(larval))
		return static_cast<int>(PTR_ERR(larval));

	crypto_alg_await_test(larval);
	return 0;
}

int
crypto_register_algs(crypto_alg *algs, int count)
{
	for (int i = 0; i < count; i++) {
		int err = crypto_register_alg(&algs[i]);
		if (err) {
			while (--i >= 0)
				crypto_unregister_alg(&algs[i]);
			return err;
		}
	}
	return 0;
}

static crypto_larval *
crypto_find_test_larval(const char *driver_name)
{
	for (list_link *link = crypto_alg_list.next; link != &crypto_alg_list; link = link->next) {
		crypto_alg *q = container_of(link, crypto_alg, link);
		if (crypto_is_moribund(q) || !crypto_is_larval(q))
			continue;
		if (strcmp(q->driver_name, driver_name) == 0)
			return crypto_larval_of(q);
	}
	return nullptr;
}

bool
crypto_alg_is_listed(const crypto_alg *alg)
{
	for (const list_link *link = crypto_alg_list.next; link != &crypto_alg_list;
	     link = link->next)
		if (link == &alg->link)
			return true;
	return false;
}

// Hands the newly tested alg on: every request larval still waiting for such a name gets
// it as its adult, and instances built on an algorithm of that name that alg now outranks
// (or replaces, under the same driver name) are torn down onto the dead list.
static void
crypto_alg_hand_on(crypto_alg *alg, list_link *dead)
{
	// Tearing down moves q's instances off the list, wherever they stand, but leaves q on it:
	// the walk goes on from q's successor as it is after the teardown.
	for (list_link *link = crypto_alg_list.next; link != &crypto_alg_list; link = link->next) {
		crypto_alg *q = container_of(link, crypto_alg, link);
		if (q == alg || crypto_is_moribund(q))
			continue;
		if (!crypto_is_larval(q)) {
			if (strcmp(alg->name, q->name) == 0 &&
			    (strcmp(alg->driver_name, q->driver_name) == 0 ||
			     q->priority <= alg->priority))
				crypto_remove_spawns(q, dead, alg);
			continue;
		}
		crypto_larval *larval = crypto_larval_of(q);
		if (strcmp(alg->name, q->name) != 0 && strcmp(alg->driver_name, q->name) != 0)
			continue;
		if (larval->adult || ((q->flags ^ alg->flags) & larval->mask))
			continue;
		larval->adult = crypto_mod_get(alg);
	}
}

void
crypto_alg_tested(const char *driver_name, int err)
{
	list_link dead;
	list_init(&dead);

	down_write(&crypto_alg_sem);
	crypto_larval *test = crypto_find_test_larval(driver_name);
	if (!test) {
		up_write(&crypto_alg_sem);
		printk(KERN_ERR "alg: Unexpected test result for %s: %d\n", driver_name, err);
		return;
	}

	test->alg.flags |= CRYPTO_ALG_DEAD;
	crypto_alg *alg = test->adult;
	if (!err && crypto_alg_is_listed(alg)) {
		alg->flags |= CRYPTO_ALG_TESTED;
		crypto_alg_hand_on(alg, &dead);
	}
	complete_all(&test->done);
	up_write(&crypto_alg_sem);
	crypto_remove_final(&dead);
}

int
crypto_unregister_alg(crypto_alg *alg)
{
	list_link dead;
	list_init(&dead);

	// Unlinking also tears down the instances built on alg, onto the dead list.
	down_write(&crypto_alg_sem);
	int err = crypto_alg_unlink(alg, &dead);
	up_write(&crypto_alg_sem);
	if (err)
		return err;

	// Only the registration's own reference may be left: a holder would use freed code.
	if (atomic_read(&alg->refcnt) != 1)
		panic("crypto: %s unregistered with %d references\n", alg->driver_name,
		      atomic_read(&alg->refcnt));
	if (alg->destroy)
		alg->destroy(alg);
	crypto_remove_final(&dead);
	return 0;
}

int
crypto_unregister_algs(crypto_alg *algs, int count)
{
	for (int i = 0; i < count; i++) {
		int err = crypto_unregister_alg(&algs[i]);
		if (err)
			printk(KERN_ERR "Failed to unregister %s %s: %d\n", algs[i].driver_name,
			       algs[i].name, err);
	}
	return 0;
}

void
crypto_remove_final(list_link *list)
{
	while (!list_empty(list)) {
		crypto_alg *alg = container_of(list->next, crypto_alg, link);
		list_del_init(&alg->link);
		crypto_mod_put(alg);
	}
}

int
crypto_register_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&crypto_chain, nb);
}

int
crypto_unregister_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&crypto_chain, nb);
}

} // namespace kernel
