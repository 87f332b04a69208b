// The logger registry (13 families x 2 types) and the loggers bound per namespace, with the
// module requests that fill a missing slot and the call that hands a packet to a logger.
// Changes take the logging mutex; nf_log_packet reads the slots without it.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/net_namespace.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "nf_internal.h"
#include "nf_log.h"

namespace kernel {

mutex nf_log_mutex = MUTEX_INITIALIZER(nf_log_mutex);
unsigned nf_log_net_id;

namespace {

const nf_log_backend *loggers[NFPROTO_NUMPROTO][NF_LOG_TYPE_MAX];

constexpr size_t NF_LOG_PREFIXLEN = 128;

bool
nf_log_slot_valid(u8 pf, u32 type)
{
	return pf < NFPROTO_NUMPROTO && type < NF_LOG_TYPE_MAX;
}

void
nf_log_clear_bindings_locked(net_namespace *net, const nf_log_backend *logger)
{
	nf_log_net *ln = nf_log_net_of(net);
	for (auto &bound : ln->bound) {
		if (bound == logger)
			rcu_assign_pointer(bound, static_cast<const nf_log_backend *>(nullptr));
	}
}

} // namespace

nf_log_net *
nf_log_net_of(const net_namespace *net)
{
	return static_cast<nf_log_net *>(net_generic(net, nf_log_net_id));
}

const nf_log_backend *
nf_log_registered(u8 pf, u32 type)
{
	return nf_log_slot_valid(pf, type) ? rcu_dereference(loggers[pf][type]) : nullptr;
}

const nf_log_backend *
nf_log_find_logger(u8 pf, const char *text, size_t len)
{
	for (u32 type = 0; type < NF_LOG_TYPE_MAX; type++) {
		const nf_log_backend *logger = loggers[pf][type];
		if (!logger)
			continue;
		const size_t n = strlen(logger->name);
		if (n <= len && !strncasecmp(logger->name, text, n))
			return logger;
	}
	return nullptr;
}

int
nf_log_register(u8 pf, nf_log_backend *logger)
{
	if (!nf_log_slot_valid(pf, logger->type))
		return -EINVAL;
	mutex_guard guard(&nf_log_mutex);
	if (pf == NFPROTO_UNSPEC) {
		for (auto &family : loggers)
			rcu_assign_pointer(family[logger->type], static_cast<const nf_log_backend *>(logger));
	} else {
		rcu_assign_pointer(loggers[pf][logger->type], static_cast<const nf_log_backend *>(logger));
	}
	return 0;
}

void
nf_log_unregister(nf_log_backend *logger)
{
	if (logger->type >= NF_LOG_TYPE_MAX)
		return;
	mutex_lock(&nf_log_mutex);
	for (auto &family : loggers) {
		if (family[logger->type] == logger)
			rcu_assign_pointer(family[logger->type], static_cast<const nf_log_backend *>(nullptr));
	}
	// A binding left behind would outlive the logger.
	nf_log_clear_bindings_locked(&init_net, logger);
	mutex_unlock(&nf_log_mutex);
	synchronize_rcu();
}

void
nf_log_set(net_namespace *net, u8 pf, const nf_log_backend *logger)
{
	if (pf == NFPROTO_UNSPEC || pf >= NFPROTO_NUMPROTO)
		return;
	mutex_guard guard(&nf_log_mutex);
	nf_log_net *ln = nf_log_net_of(net);
	if (!ln->bound[pf])
		rcu_assign_pointer(ln->bound[pf], logger);
}

void
nf_log_unset(net_namespace *net, const nf_log_backend *logger)
{
	mutex_lock(&nf_log_mutex);
	nf_log_clear_bindings_locked(net, logger);
	mutex_unlock(&nf_log_mutex);
	synchronize_rcu();
}

int
nf_log_bind_pf(net_namespace *net, u8 pf, const nf_log_backend *logger)
{
	if (pf >= NFPROTO_NUMPROTO)
		return -EINVAL;
	mutex_guard guard(&nf_log_mutex);
	if (!nf_log_find_logger(pf, logger->name, strlen(logger->name)))
		return -ENOENT;
	rcu_assign_pointer(nf_log_net_of(net)->bound[pf], logger);
	return 0;
}

void
nf_log_unbind_pf(net_namespace *net, u8 pf)
{
	if (pf >= NFPROTO_NUMPROTO)
		return;
	mutex_guard guard(&nf_log_mutex);
	rcu_assign_pointer(nf_log_net_of(net)->bound[pf], static_cast<const nf_log_backend *>(nullptr));
}

void
nf_logger_request_module(u8 pf, u32 type)
{
	if (nf_log_slot_valid(pf, type) && !rcu_dereference(loggers[pf][type]))
		(void)__request_module(true, "nf-logger-%u-%u", unsigned(pf), unsigned(type));
}

int
nf_logger_find_get(u8 pf, u32 type)
{
	if (!nf_log_slot_valid(pf, type))
		return -ENOENT;
	nf_logger_request_module(pf, type);
	rcu_read_lock();
	const nf_log_backend *logger = rcu_dereference(loggers[pf][type]);
	const int ret = logger && try_module_get(logger->owner) ? 0 : -ENOENT;
	rcu_read_unlock();
	return ret;
}

void
nf_logger_put(u8 pf, u32 type)
{
	if (const nf_log_backend *logger = nf_log_registered(pf, type))
		module_put(logger->owner);
}

void
nf_log_packet(net_namespace *net, u8 pf, unsigned hooknum, const sk_buff *skb,
	      const net_device *in, const net_device *out, const nf_log_info *info,
	      const char *fmt, ...)
{
	if (pf >= NFPROTO_NUMPROTO)
		return;
	rcu_read_lock();
	const nf_log_backend *logger = info ? nf_log_registered(pf, info->type)
					    : rcu_dereference(nf_log_net_of(net)->bound[pf]);
	if (logger) {
		char prefix[NF_LOG_PREFIXLEN];
		va_list args;
		va_start(args, fmt);
		(void)vsnprintf(prefix, sizeof prefix, fmt, args);
		va_end(args);
		logger->logfn(net, pf, hooknum, skb, in, out, info, prefix);
	}
	rcu_read_unlock();
}

} // namespace kernel
