// Spawns: the links from an instance to the algorithms it is built on, kept on those
// algorithms' users lists; the transforms an instance makes of them; and the teardown of
// every instance that depends on an algorithm being removed or replaced.
//
// Locks: crypto_alg_sem for writing whenever a users list changes, for reading while a
// spawn's algorithm is read and referenced. crypto_remove_spawns and crypto_alg_unlink run
// under the caller's write lock.
#include <crypto/algapi.h>
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/module/module_ref.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <lib/err.h>

#include "../internal.h"

namespace kernel {

int
crypto_init_spawn(crypto_spawn *spawn, crypto_alg *alg, template_instance *inst, u32 mask)
{
	int err = -EAGAIN;

	spawn->inst = inst;
	spawn->mask = mask;

	down_write(&crypto_alg_sem);
	if (!crypto_is_moribund(alg)) {
		list_add(&spawn->list, &alg->users);
		spawn->alg = alg;
		err = 0;
	}
	up_write(&crypto_alg_sem);
	return err;
}

int
crypto_init_spawn2(crypto_spawn *spawn, crypto_alg *alg, template_instance *inst,
		   const crypto_alg_type *frontend)
{
	if ((alg->flags ^ frontend->type) & frontend->maskset)
		return -EINVAL;
	spawn->frontend = frontend;
	return crypto_init_spawn(spawn, alg, inst, frontend->maskset);
}

// A spawn whose algorithm was cleared by a teardown sits on a list that may be gone.
void
crypto_drop_spawn(crypto_spawn *spawn)
{
	if (!spawn->alg)
		return;
	down_write(&crypto_alg_sem);
	list_del(&spawn->list);
	up_write(&crypto_alg_sem);
}

crypto_alg *
crypto_spawn_hold_alg(crypto_spawn *spawn)
{
	down_read(&crypto_alg_sem);
	crypto_alg *alg = spawn->alg;
	crypto_alg *held = alg ? crypto_mod_get(alg) : nullptr;
	up_read(&crypto_alg_sem);

	if (held)
		return held;
	// Its module is going: lookups must pass it by so that a fresh instance gets built.
	if (alg)
		crypto_shoot_alg(alg);
	return ERR_PTR<crypto_alg>(-EAGAIN);
}

crypto_tfm *
crypto_spawn_tfm(crypto_spawn *spawn, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_spawn_hold_alg(spawn);
	if (IS_ERR(alg))
		return reinterpret_cast<crypto_tfm *>(alg);

	crypto_tfm *tfm = ERR_PTR<crypto_tfm>(-EINVAL);
	if (!((alg->flags ^ type) & mask))
		tfm = __crypto_alloc_tfm(alg, type, mask);
	if (IS_ERR(tfm))
		crypto_mod_put(alg);
	return tfm;
}

static crypto_spawn *
crypto_spawn_of(list_link *link)
{
	return container_of(link, crypto_spawn, list);
}

// Takes inst out of service: dead at once, and unless it was never registered through its
// template, announced and moved onto list, to be freed when its last reference goes.
static void
crypto_remove_instance(template_instance *inst, list_link *list)
{
	crypto_template *tmpl = inst->tmpl;

	if (inst->alg.flags & CRYPTO_ALG_DEAD)
		return;
	inst->alg.flags |= CRYPTO_ALG_DEAD;
	if (hlist_unhashed(&inst->list) || !tmpl)
		return;
	if (!try_module_get(tmpl->owner))
		return;

	blocking_notifier_call_chain(&crypto_chain, CRYPTO_MSG_ALG_UNREGISTER, &inst->alg);
	list_move(&inst->alg.link, list);
	hlist_del(&inst->list);
	inst->alg.destroy = crypto_instance_destroy_hook;
	// The walk moved every spawn of the instance's own users away.
	if (!list_empty(&inst->alg.users))
		panic("crypto: %s torn down with users\n", inst->alg.driver_name);
}

// One step back up the walk: the spawn on top of the stack is done. When it survives
// (still bound) while the one below it was cut, that one is rebound too, because a path
// through it leads to the replacement. Returns the list to continue with, or null.
static list_link *
crypto_more_spawns(crypto_alg *alg, list_link *stack, list_link *top, list_link *secondary)
{
	if (list_empty(stack))
		return nullptr;

	crypto_spawn *spawn = crypto_spawn_of(stack->next);
	list_link *next_link = spawn->list.next;
	bool last = next_link == stack;

	if (spawn->alg && !last) {
		crypto_spawn *below = crypto_spawn_of(next_link);
		if (!below->alg)
			below->alg = below->list.next == stack
					     ? alg
					     : &crypto_spawn_of(below->list.next)->inst->alg;
	}
	list_move(&spawn->list, secondary);
	return last ? top : &crypto_spawn_of(next_link)->inst->alg.users;
}

void
crypto_remove_spawns(crypto_alg *alg, list_link *list, crypto_alg *replacement)
{
	u32 new_type = (replacement ? replacement : alg)->flags;
	list_link top, stack, secondary;
	list_init(&top);
	list_init(&stack);
	list_init(&secondary);

	// Spawns whose algorithm the replacement can stand in for keep it.
	for (list_link *link = alg->users.next, *next; link != &alg->users; link = next) {
		next = link->next;
		crypto_spawn *spawn = crypto_spawn_of(link);
		if ((alg->flags ^ new_type) & spawn->mask)
			continue;
		list_move(&spawn->list, &top);
	}

	// Depth first through the instances built on alg; the stack holds the path.
	list_link *spawns = &top;
	do {
		while (!list_empty(spawns)) {
			crypto_spawn *spawn = crypto_spawn_of(spawns->next);
			template_instance *inst = spawn->inst;

			if (&inst->alg == alg)
				panic("crypto: %s is built on itself\n", alg->driver_name);
			list_move(&spawn->list, &stack);
			if (&inst->alg == replacement)
				break;
			spawn->alg = nullptr;
			spawns = &inst->alg.users;
		}
	} while ((spawns = crypto_more_spawns(alg, &stack, &top, &secondary)));

	for (list_link *link = secondary.next, *next; link != &secondary; link = next) {
		next = link->next;
		crypto_spawn *spawn = crypto_spawn_of(link);
		if (spawn->alg)
			list_move(&spawn->list, &spawn->alg->users);
		else
			crypto_remove_instance(spawn->inst, list);
	}
}

int
crypto_alg_unlink(crypto_alg *alg, list_link *list)
{
	if (!crypto_alg_is_listed(alg))
		return -ENOENT;
	alg->flags |= CRYPTO_ALG_DEAD;
	blocking_notifier_call_chain(&crypto_chain, CRYPTO_MSG_ALG_UNREGISTER, alg);
	list_del_init(&alg->link);
	crypto_remove_spawns(alg, list, nullptr);
	return 0;
}

} // namespace kernel
