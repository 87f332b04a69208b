// Netfilter logging: loggers that hook components describe packets through, chosen per
// family (and per type when the caller names one), and the bounded text buffer log lines
// are built in. No logger is built in. Settings net/netfilter/nf_log/<family> bind one to a
// family; /proc/net/netfilter/nf_log lists them.
//
// Locks: registry and binding changes take the logging mutex; nf_log_packet reads without
// it, so removal waits for a grace period.
#pragma once

#include <kernel/module/module.h>
#include <kernel/types.h>
#include <uapi/net/netfilter.h>

namespace kernel {

struct net_device;
struct net_namespace;
struct sk_buff;

// What a caller passes to the logger it names by type; the rest belongs to the logger.
struct nf_log_info {
	u32 type;
};

using nf_logfn = void (*)(net_namespace *net, u8 pf, unsigned hooknum, const sk_buff *skb,
			  const net_device *in, const net_device *out,
			  const nf_log_info *info, const char *prefix);

struct nf_log_backend {
	const char *name;
	u32 type;		// NF_LOG_TYPE_LOG or NF_LOG_TYPE_ULOG
	nf_logfn logfn;
	module *owner;
};

// Installs logger at its type for pf, or for every family when pf is 0: 0, or -EINVAL for
// a family outside the table or a type other than the two.
[[nodiscard]] int nf_log_register(u8 pf, nf_log_backend *logger);
// Clears every slot that holds logger, unbinds it and waits for a grace period. Sleeps.
void nf_log_unregister(nf_log_backend *logger);
// Binds logger to pf when pf has none bound (pf 0: nothing).
void nf_log_set(net_namespace *net, u8 pf, const nf_log_backend *logger);
// Unbinds logger from every family and waits for a grace period. Sleeps.
void nf_log_unset(net_namespace *net, const nf_log_backend *logger);
// 0, -EINVAL for a family outside the table, -ENOENT when logger is not registered for pf.
[[nodiscard]] int nf_log_bind_pf(net_namespace *net, u8 pf, const nf_log_backend *logger);
void nf_log_unbind_pf(net_namespace *net, u8 pf);

// Asks the module loader for "nf-logger-<pf>-<type>" when no logger is registered there.
void nf_logger_request_module(u8 pf, u32 type);
// The same, then 0 with the registered logger's module held, or -ENOENT.
[[nodiscard]] int nf_logger_find_get(u8 pf, u32 type);
// Drops what nf_logger_find_get took.
void nf_logger_put(u8 pf, u32 type);

// Formats the prefix (at most 127 characters) and hands the packet to the logger of
// info's type, or without info to the one bound to pf; nothing when there is none.
void nf_log_packet(net_namespace *net, u8 pf, unsigned hooknum, const sk_buff *skb,
		   const net_device *in, const net_device *out, const nf_log_info *info,
		   const char *fmt, ...) __attribute__((format(printf, 8, 9)));

// A log line being built; at most NF_LOG_BUFFER_TEXT characters are kept.
constexpr u32 NF_LOG_BUFFER_TEXT = 1019;
struct nf_log_buffer {
	u32 count;
	char buf[NF_LOG_BUFFER_TEXT + 1];
};
static_assert(sizeof(nf_log_buffer) == 1024);

// An empty buffer: a fresh one, or the static emergency buffer (bottom halves disabled
// until it is closed) when none can be had. Never null; softirq or process context.
[[nodiscard]] nf_log_buffer *nf_log_buf_open();
// 0, or -1 when the text did not fit (what fits is kept; the first time in a boot the log
// asks for a larger buffer).
int nf_log_buf_add(nf_log_buffer *m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints the line and gives the buffer back.
void nf_log_buf_close(nf_log_buffer *m);

} // namespace kernel
