// A template for the host tests: "wrap" builds a one-spawn instance on the algorithm its
// first parameter names, counting its calls; alloc_result lets a test make it fail.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <crypto/algapi.h>
#include <kernel/mm/slab/slab.h>
#include <lib/err.h>

#include "kernel_errno.h"
#include "host_doubles.h"

namespace crypto_fixture {

inline int alloc_calls;
inline int free_calls;
// Errors the next alloc calls give before one succeeds.
inline std::vector<int> alloc_errors;

inline kernel::template_instance *
wrap_alloc(kernel::crypto_param_attr **params)
{
	alloc_calls++;
	if (!alloc_errors.empty()) {
		int err = alloc_errors.front();
		alloc_errors.erase(alloc_errors.begin());
		return kernel::ERR_PTR<kernel::template_instance>(err);
	}
	int err = kernel::crypto_check_attr_type(params, kernel::CRYPTO_ALG_TYPE_CIPHER);
	if (err)
		return kernel::ERR_PTR<kernel::template_instance>(err);
	kernel::crypto_alg *alg = kernel::crypto_attr_alg2(params[1], nullptr,
							    kernel::CRYPTO_ALG_TYPE_CIPHER,
							    kernel::CRYPTO_ALG_TYPE_MASK);
	if (kernel::IS_ERR(alg))
		return reinterpret_cast<kernel::template_instance *>(alg);
	kernel::template_instance *inst = kernel::crypto_alloc_instance("wrap", alg);
	if (!kernel::IS_ERR(inst)) {
		inst->alg.flags = alg->flags & kernel::CRYPTO_ALG_TYPE_MASK;
		inst->alg.block_size = alg->block_size;
		inst->alg.priority = alg->priority;
		inst->alg.u.cipher = alg->u.cipher;
	}
	// The spawn holds on to alg from here on.
	kernel::crypto_mod_put(alg);
	return inst;
}

inline void
wrap_free(kernel::template_instance *inst)
{
	free_calls++;
	kernel::crypto_drop_spawn(static_cast<kernel::crypto_spawn *>(kernel::crypto_instance_ctx(inst)));
	kernel::kfree(inst);
}

inline kernel::crypto_template
make_template(const char *name)
{
	kernel::crypto_template tmpl = {};
	kernel::list_init(&tmpl.list);
	tmpl.alloc = wrap_alloc;
	tmpl.free = wrap_free;
	std::strncpy(tmpl.name, name, sizeof(tmpl.name) - 1);
	return tmpl;
}

inline void
noop_block(kernel::crypto_tfm *, kernel::u8 *dst, const kernel::u8 *src)
{
	*dst = *src;
}

inline int
noop_setkey(kernel::crypto_tfm *, const kernel::u8 *, unsigned int)
{
	return 0;
}

// A heap record of a one-byte cipher, unregistered.
inline std::unique_ptr<kernel::crypto_alg>
make_cipher(const char *name, const char *driver, int priority = 0)
{
	auto alg = std::make_unique<kernel::crypto_alg>();
	std::memset(alg.get(), 0, sizeof(*alg));
	kernel::list_init(&alg->link);
	kernel::list_init(&alg->users);
	alg->flags = kernel::CRYPTO_ALG_TYPE_CIPHER;
	alg->block_size = 1;
	alg->priority = priority;
	std::strncpy(alg->name, name, sizeof(alg->name) - 1);
	std::strncpy(alg->driver_name, driver, sizeof(alg->driver_name) - 1);
	alg->u.cipher = {1, 16, noop_setkey, noop_block, noop_block};
	return alg;
}

// The driver name the general lookup returns, or "error <n>".
inline std::string
lookup(const char *name, kernel::u32 type = 0, kernel::u32 mask = 0)
{
	kernel::crypto_alg *alg = kernel::crypto_alg_mod_lookup(name, type, mask);
	if (kernel::IS_ERR(alg))
		return "error " + std::to_string(kernel::PTR_ERR(alg));
	std::string driver = alg->driver_name;
	kernel::crypto_mod_put(alg);
	return driver;
}

inline std::string
error(int err)
{
	return "error " + std::to_string(err);
}

// The unregister and template events on crypto_chain, as "<event> <name>" (the driver
// name of the algorithm or the template's name); it never acts.
struct event_log {
	kernel::notifier_block nb = {};
	std::vector<std::string> events;

	static int call(kernel::notifier_block *nb, unsigned long event, void *data)
	{
		auto *self = reinterpret_cast<event_log *>(nb);
		if (event < kernel::CRYPTO_MSG_ALG_UNREGISTER)
			return kernel::NOTIFY_DONE;
		const char *name = event >= kernel::CRYPTO_MSG_TMPL_REGISTER
					   ? static_cast<kernel::crypto_template *>(data)->name
					   : static_cast<kernel::crypto_alg *>(data)->driver_name;
		self->events.push_back(std::to_string(event) + " " + name);
		return kernel::NOTIFY_DONE;
	}

	void join()
	{
		nb.notifier_call = call;
		nb.priority = 10;
		ASSERT_EQ(kernel::crypto_register_notifier(&nb), 0);
	}

	~event_log() { (void)kernel::crypto_unregister_notifier(&nb); }
};

} // namespace crypto_fixture
