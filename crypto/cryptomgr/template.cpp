// Templates and their instances: the template list, the lookup of a template by name
// (asking the module loader on a miss), the making, registration and removal of the
// instances a template builds, and the destroy hook of an instance torn down from below.
//
// Locks: crypto_alg_sem guards crypto_template_list and each template's instances, for
// reading in lookups and for writing in changes; the template events go out with it held
// for writing. Instance registration waits for the test without it.
#include <crypto/algapi.h>
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "../internal.h"

namespace kernel {

list_link crypto_template_list = {&crypto_template_list, &crypto_template_list};

static bool
crypto_template_listed(const crypto_template *tmpl)
{
	for (const list_link *link = crypto_template_list.next; link != &crypto_template_list;
	     link = link->next)
		if (link == &tmpl->list)
			return true;
	return false;
}

int
crypto_register_template(crypto_template *tmpl)
{
	int err = -EEXIST;

	down_write(&crypto_alg_sem);
	if (!crypto_template_listed(tmpl)) {
		list_add(&tmpl->list, &crypto_template_list);
		blocking_notifier_call_chain(&crypto_chain, CRYPTO_MSG_TMPL_REGISTER, tmpl);
		err = 0;
	}
	up_write(&crypto_alg_sem);
	return err;
}

static template_instance *
crypto_instance_of_node(hlist_node *node)
{
	return container_of(node, template_instance, list);
}

void
crypto_unregister_template(crypto_template *tmpl)
{
	list_link dead;
	list_init(&dead);

	down_write(&crypto_alg_sem);
	if (!crypto_template_listed(tmpl))
		panic("crypto: template %s unregistered twice\n", tmpl->name);
	list_del_init(&tmpl->list);
	// Taking one instance down may take others of this template with it (those built on
	// it); they leave the hash list then, so the walk reads next only afterwards.
	for (hlist_node *node = tmpl->instances.first; node; node = node->next) {
		template_instance *inst = crypto_instance_of_node(node);
		if (crypto_alg_unlink(&inst->alg, &dead))
			panic("crypto: instance %s of %s is not listed\n", inst->alg.driver_name,
			      tmpl->name);
	}
	blocking_notifier_call_chain(&crypto_chain, CRYPTO_MSG_TMPL_UNREGISTER, tmpl);
	up_write(&crypto_alg_sem);

	for (hlist_node *node = tmpl->instances.first, *next; node; node = next) {
		next = node->next;
		template_instance *inst = crypto_instance_of_node(node);
		// A holder would go on using code and memory the template is about to free.
		if (atomic_read(&inst->alg.refcnt) != 1)
			panic("crypto: instance %s unregistered with %d references\n",
			      inst->alg.driver_name, atomic_read(&inst->alg.refcnt));
		tmpl->free(inst);
	}
	// The instances are gone: a record registered again must not find them.
	tmpl->instances.first = nullptr;
	crypto_remove_final(&dead);
}

static crypto_template *
crypto_template_search(const char *name)
{
	for (list_link *link = crypto_template_list.next; link != &crypto_template_list;
	     link = link->next) {
		crypto_template *tmpl = container_of(link, crypto_template, list);
		if (strcmp(tmpl->name, name) == 0 && try_module_get(tmpl->owner))
			return tmpl;
	}
	return nullptr;
}

crypto_template *
crypto_template_find(const char *name)
{
	down_read(&crypto_alg_sem);
	crypto_template *tmpl = crypto_template_search(name);
	up_read(&crypto_alg_sem);
	return tmpl;
}

crypto_template *
crypto_lookup_template(const char *name)
{
	crypto_template *tmpl = crypto_template_find(name);
	if (tmpl)
		return tmpl;
	(void)__request_module(true, "crypto-%s", name);
	return crypto_template_find(name);
}

void
crypto_template_put(crypto_template *tmpl)
{
	module_put(tmpl->owner);
}

// "tmpl(inner)" into out, or -ENAMETOOLONG when it does not fit with its NUL.
static int
crypto_instance_name(char *out, const char *tmpl_name, const char *inner)
{
	int len = snprintf(out, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl_name, inner);
	return len >= static_cast<int>(CRYPTO_MAX_ALG_NAME) ? -ENAMETOOLONG : 0;
}

void *
crypto_alloc_instance2(const char *tmpl_name, crypto_alg *alg, unsigned int head)
{
	size_t size = head + CRYPTO_INSTANCE_CTX_OFFSET + sizeof(crypto_spawn);
	auto *block = static_cast<u8 *>(__kmalloc(size, GFP_KERNEL));
	if (!block)
		return ERR_PTR<void>(-ENOMEM);
	memset(block, 0, size);

	auto *inst = reinterpret_cast<template_instance *>(block + head);
	int err = crypto_instance_name(inst->alg.name, tmpl_name, alg->name);
	if (!err)
		err = crypto_instance_name(inst->alg.driver_name, tmpl_name, alg->driver_name);
	if (err) {
		kfree(block);
		return ERR_PTR<void>(err);
	}
	return block;
}

template_instance *
crypto_alloc_instance(const char *tmpl_name, crypto_alg *alg)
{
	void *block = crypto_alloc_instance2(tmpl_name, alg, 0);
	if (IS_ERR(block))
		return static_cast<template_instance *>(block);

	auto *inst = static_cast<template_instance *>(block);
	auto *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(inst));
	int err = crypto_init_spawn(spawn, alg, inst,
				    CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_ASYNC);
	if (err) {
		kfree(block);
		return ERR_PTR<template_instance>(err);
	}
	return inst;
}

// The registry knows instances by their flag; hashing them on their template is what lets
// a teardown from below hand them back to it.
int
crypto_register_instance(crypto_template *tmpl, template_instance *inst)
{
	inst->alg.owner = tmpl->owner;
	inst->alg.flags |= CRYPTO_ALG_INSTANCE;
	hlist_node_init(&inst->list);

	int err = crypto_alg_check(&inst->alg);
	if (err)
		return err;

	// Listed and hashed on its template under one hold of the lock, so that a teardown
	// during the instance's own test finds it on both.
	down_write(&crypto_alg_sem);
	crypto_larval *larval = crypto_alg_insert(&inst->alg);
	if (!IS_ERR(larval)) {
		hlist_add_head(&inst->list, &tmpl->instances);
		inst->tmpl = tmpl;
	}
	up_write(&crypto_alg_sem);
	if (IS_ERR(larval))
		return static_cast<int>(PTR_ERR(larval));

	crypto_alg_await_test(larval);
	return 0;
}

int
crypto_unregister_instance(crypto_alg *alg)
{
	if (!(alg->flags & CRYPTO_ALG_INSTANCE))
		return -EINVAL;
	template_instance *inst = crypto_instance_of(alg);
	if (atomic_read(&alg->refcnt) != 1)
		panic("crypto: instance %s unregistered with %d references\n", alg->driver_name,
		      atomic_read(&alg->refcnt));

	list_link dead;
	list_init(&dead);
	down_write(&crypto_alg_sem);
	hlist_del_init(&inst->list);
	int err = crypto_alg_unlink(alg, &dead);
	up_write(&crypto_alg_sem);
	if (err)
		return err;

	inst->tmpl->free(inst);
	crypto_remove_final(&dead);
	return 0;
}

void
crypto_instance_destroy_hook(crypto_alg *alg)
{
	template_instance *inst = crypto_instance_of(alg);
	crypto_template *tmpl = inst->tmpl;

	tmpl->free(inst);
	crypto_template_put(tmpl);
}

} // namespace kernel
