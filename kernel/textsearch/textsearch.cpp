// The text-search registry. Writers change the list with interrupts off (one processor);
// lookups walk it under the RCU read lock, so an algorithm is unlinked before its module
// can go away.
#include <kernel/textsearch.h>

#include <uapi/errno.h>
#include <lib/container_of.h>
#include <lib/err.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Keeps text-search algorithms by unique name and runs searches through them. Preparing a search
// finds the algorithm, pins its module and lets its init build a config; each find then pulls text
// through the config's get_next_block callback until the algorithm reports a position. The module
// reference taken at prepare time lasts until textsearch_destroy, so a config must not outlive
// that call.
list_link algorithms = {&algorithms, &algorithms};

textsearch_algo *
find_registered(const char *name)
{
	list_link *pos;
	list_for_each(pos, &algorithms) {
		textsearch_algo *o = container_of(pos, textsearch_algo, list);
		if (!strcmp(o->name, name))
			return o;
	}
	return nullptr;
}

// The algorithm with a reference on its module, or null.
textsearch_algo *
lookup_held(const char *name)
{
	// The module reference is taken inside the read section; after it, an unregistering module
	// could already be gone.
	rcu_read_lock();
	textsearch_algo *o = find_registered(name);
	if (o && !try_module_get(o->owner))
		o = nullptr;
	rcu_read_unlock();
	return o;
}

struct continuous_source {
	const u8 *data;
	unsigned int len;
};
// The source description is overlaid on the state's cb scratch bytes, so it has to fit there.
static_assert(sizeof(continuous_source) <= sizeof(textsearch_state::cb));

unsigned int
next_continuous_block(unsigned int consumed, const u8 **dst, textsearch_config *,
		      textsearch_state *state)
{
	// The whole text is one block: with len 10, consumed 0 yields 10 bytes, consumed 4 the last 6,
	// consumed 10 returns 0 for the end.
	auto *src = reinterpret_cast<continuous_source *>(state->cb);
	if (consumed >= src->len)
		return 0;
	*dst = src->data + consumed;
	return src->len - consumed;
}

} // namespace

int
textsearch_register(textsearch_algo *ops)
{
	if (!ops->name || !ops->find || !ops->init || !ops->get_pattern || !ops->get_pattern_len)
		return -EINVAL;
	// One guard spans the duplicate check and the insertion, so no second registration of the name
	// slips between.
	irq_guard guard;
	if (find_registered(ops->name))
		return -EEXIST;
	list_add_tail(&ops->list, &algorithms);
	return 0;
}

int
textsearch_unregister(textsearch_algo *ops)
{
	irq_guard guard;
	list_link *pos;
	list_for_each(pos, &algorithms) {
		// Matches by address, not name, so an unregistered ops gets -ENOENT and its links stay
		// untouched.
		if (pos == &ops->list) {
			list_del(&ops->list);
			return 0;
		}
	}
	return -ENOENT;
}

textsearch_config *
textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	if (len == 0)
		return static_cast<textsearch_config *>(ERR_PTR(-EINVAL));
	textsearch_algo *ops = lookup_held(algo);
	if (!ops && (flags & TS_AUTOLOAD)) {
		(void)__request_module(true, "ts_%s", algo);	// looked up again below
		ops = lookup_held(algo);
	}
	if (!ops)
		return static_cast<textsearch_config *>(ERR_PTR(-ENOENT));
	textsearch_config *conf = ops->init(pattern, len, gfp, flags);
	if (IS_ERR(conf)) {
		// Without a config nothing would drop the reference later, so it goes back here.
		module_put(ops->owner);
		return conf;
	}
	conf->ops = ops;
	return conf;
}

unsigned int
textsearch_find_continuous(textsearch_config *conf, textsearch_state *state, const void *data,
			   unsigned int len)
{
	auto *src = reinterpret_cast<continuous_source *>(state->cb);
	conf->get_next_block = next_continuous_block;
	src->data = static_cast<const u8 *>(data);
	src->len = len;
	state->offset = 0;
	unsigned int pos = conf->ops->find(conf, state);
	if (conf->finish)
		conf->finish(conf, state);
	return pos;
}

void
textsearch_destroy(textsearch_config *conf)
{
	if (conf->ops) {
		if (conf->ops->destroy)
			conf->ops->destroy(conf);
		module_put(conf->ops->owner);
	}
	kfree(conf);
}

} // namespace kernel
