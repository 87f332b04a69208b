// The crypto manager: the registry's agent on crypto_chain. For a lookup that found
// nothing it reads the name as template(parameters) and builds the instance in a thread
// "cryptomgr_probe" while the lookup waits on its larval; for a newly registered algorithm
// it reports the test result from a thread "cryptomgr_test" (no self-tests are run, so the
// report is success).
//
// Locks: none of its own. The notify handler runs in the thread of the lookup or
// registration, without crypto_alg_sem; the threads take it through the registry calls.
#include <crypto/algapi.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/sched/completion.h>
#include <lib/text/ctype.h>
#include <lib/err.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

#include "../internal.h"
#include "cryptomgr.h"
#include "cryptomgr_task.h"

namespace kernel {

// The manager is built in; a loadable one would hold its module here for each thread.
static module *const cryptomgr_module = nullptr;

struct cryptomgr_test_block {
	char driver_name[CRYPTO_MAX_ALG_NAME];
	char name[CRYPTO_MAX_ALG_NAME];
	u32 type;
};

static bool
is_name_char(char c)
{
	return isalnum(c) || c == '-' || c == '_';
}

// Moves past a parenthesised group that starts at p; null when it is not closed.
static const char *
skip_group(const char *p)
{
	int depth = 0;
	for (;;) {
		if (!*++p)
			return nullptr;
		if (*p == '(')
			depth++;
		else if (*p == ')' && depth-- == 0)
			return p + 1;
	}
}

// One parameter from start into slot: a name (anything with a non-digit or a group) or a
// number. The end of the parameter, or null when it is empty or unclosed.
static const char *
cryptomgr_parse_param(const char *start, cryptomgr_param_slot *slot)
{
	const char *p = start;
	bool number = true;

	for (; is_name_char(*p); p++)
		if (!isdigit(*p))
			number = false;
	if (*p == '(') {
		p = skip_group(p);
		if (!p)
			return nullptr;
		number = false;
	}
	size_t len = p - start;
	// The larval's name is shorter than a name slot, so any parameter of it fits.
	if (len == 0 || len >= CRYPTO_MAX_ALG_NAME)
		return nullptr;

	if (number) {
		slot->num.head = {sizeof(slot->num), CRYPTO_ATTR_U32};
		slot->num.num.num = static_cast<u32>(simple_strtoul(start, nullptr, 0));
	} else {
		slot->alg.head = {sizeof(slot->alg), CRYPTO_ATTR_ALG};
		memcpy(slot->alg.alg.name, start, len);
	}
	return p;
}

int
cryptomgr_parse_name(cryptomgr_probe_block *block, crypto_larval *larval)
{
	const char *name = larval->alg.name;
	const char *p = name;

	memset(block, 0, sizeof(*block));
	while (is_name_char(*p))
		p++;
	size_t len = p - name;
	if (len == 0 || *p != '(')
		return -EINVAL;
	memcpy(block->template_name, name, len);

	int count = 0;
	for (;;) {
		p = cryptomgr_parse_param(p + 1, &block->slots[count]);
		if (!p)
			return -EINVAL;
		block->params[count + 1] = &block->slots[count].head;
		if (++count >= CRYPTOMGR_MAX_PARAMS)
			return -EINVAL;
		if (*p == ')')
			break;
		if (*p != ',')
			return -EINVAL;
	}
	block->params[count + 1] = nullptr;

	block->type.head = {sizeof(block->type), CRYPTO_ATTR_TYPE};
	block->type.type.type = larval->alg.flags & ~CRYPTO_ALG_TESTED;
	block->type.type.mask = larval->mask & ~CRYPTO_ALG_TESTED;
	block->params[0] = &block->type.head;
	block->larval_type = larval->alg.flags;
	block->larval_mask = larval->mask;
	return 0;
}

// Builds one instance of tmpl from the parameters; -EAGAIN asks for another try.
static int
cryptomgr_build(crypto_template *tmpl, crypto_param_attr **params)
{
	if (tmpl->create)
		return tmpl->create(tmpl, params);

	template_instance *inst = tmpl->alloc(params);
	if (IS_ERR(inst))
		return static_cast<int>(PTR_ERR(inst));
	int err = crypto_register_instance(tmpl, inst);
	if (err)
		tmpl->free(inst);
	return err;
}

// The probe thread. Whatever happens, the larval is completed: its waiters then find the
// new instance as its adult, or no adult and give up.
static int
cryptomgr_probe_main(void *data)
{
	auto *block = static_cast<cryptomgr_probe_block *>(data);
	crypto_larval *larval = block->larval;

	crypto_template *tmpl = crypto_lookup_template(block->template_name);
	if (tmpl) {
		int err;
		do
			err = cryptomgr_build(tmpl, block->params);
		while (err == -EAGAIN && !cryptomgr_task::current_signal_pending());
		crypto_template_put(tmpl);
	}

	complete_all(&larval->done);
	crypto_mod_put(&larval->alg);
	kfree(block);
	module_put(cryptomgr_module);
	return 0;
}

// NOTIFY_STOP once the probe ran (the larval is complete then), NOTIFY_OK when the name
// is no template name or nothing could be started.
static int
cryptomgr_schedule_probe(crypto_larval *larval)
{
	if (!try_module_get(cryptomgr_module))
		return NOTIFY_OK;
	auto *block = static_cast<cryptomgr_probe_block *>(
		__kmalloc(sizeof(cryptomgr_probe_block), GFP_KERNEL));
	if (!block)
		goto out_module;
	if (cryptomgr_parse_name(block, larval))
		goto out_block;

	block->larval = larval;
	if (!crypto_mod_get(&larval->alg))
		goto out_block;
	if (cryptomgr_task::start_thread(cryptomgr_probe_main, block, "cryptomgr_probe")) {
		crypto_mod_put(&larval->alg);
		goto out_block;
	}
	// The block is the thread's now. A signal may end this wait early: the lookup awaits
	// the larval once more, killably and with its timeout.
	(void)wait_for_completion_interruptible(&larval->done);
	return NOTIFY_STOP;

out_block:
	kfree(block);
out_module:
	module_put(cryptomgr_module);
	return NOTIFY_OK;
}

static int
cryptomgr_test_main(void *data)
{
	auto *block = static_cast<cryptomgr_test_block *>(data);

	crypto_alg_tested(block->driver_name, 0);
	kfree(block);
	module_put(cryptomgr_module);
	return 0;
}

static int
cryptomgr_schedule_test(crypto_alg *alg)
{
	if (!try_module_get(cryptomgr_module))
		return NOTIFY_OK;
	auto *block = static_cast<cryptomgr_test_block *>(
		__kmalloc(sizeof(cryptomgr_test_block), GFP_KERNEL));
	if (!block) {
		module_put(cryptomgr_module);
		return NOTIFY_OK;
	}
	memcpy(block->driver_name, alg->driver_name, CRYPTO_MAX_ALG_NAME);
	memcpy(block->name, alg->name, CRYPTO_MAX_ALG_NAME);
	block->type = alg->flags | CRYPTO_ALG_TESTED;

	if (cryptomgr_task::start_thread(cryptomgr_test_main, block, "cryptomgr_test")) {
		kfree(block);
		module_put(cryptomgr_module);
		return NOTIFY_OK;
	}
	return NOTIFY_STOP;
}

static int
cryptomgr_notify_handler(notifier_block *, unsigned long event, void *data)
{
	switch (event) {
	case CRYPTO_MSG_ALG_REQUEST:
		return cryptomgr_schedule_probe(static_cast<crypto_larval *>(data));
	case CRYPTO_MSG_ALG_REGISTER:
		return cryptomgr_schedule_test(static_cast<crypto_alg *>(data));
	default:
		return NOTIFY_DONE;
	}
}

static notifier_block cryptomgr_notifier = {
	.notifier_call = cryptomgr_notify_handler,
	.next = nullptr,
	.priority = 0,
};

int
cryptomgr_init()
{
	return crypto_register_notifier(&cryptomgr_notifier);
}
subsys_initcall(cryptomgr_init);

void
cryptomgr_exit()
{
	(void)crypto_unregister_notifier(&cryptomgr_notifier);
}

int
alg_test(const char *, const char *, u32, u32)
{
	return 0;
}

} // namespace kernel
