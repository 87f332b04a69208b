// What the files of netfilter share: the traversal step that queueing resumes with, the
// hand-over of a queue verdict, the hook-drop of an unregistered hook, /proc/net/netfilter
// and the logging start.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/net/netfilter/netfilter.h>

namespace kernel {

struct net_namespace;
struct proc_dir_entry;

// Calls the hooks after *elem (a list head or an entry of head) with a priority of at
// least state->thresh, until one gives anything but NF_ACCEPT (NF_REPEAT calls it again);
// *elem is left at that hook. NF_ACCEPT at the end of the list.
[[nodiscard]] u32 nf_hook_iterate(list_link *head, sk_buff *skb, const nf_hook_state *state,
				  list_link **elem);

// The queue verdict of the hook at elem: false when the packet was queued, or freed because
// queueing failed; true when the failure lets the traversal go on behind the hook (the
// hook's module is going away, or there is no backend and the verdict asks to bypass), the
// packet still the caller's.
[[nodiscard]] bool nf_queue_verdict(sk_buff *skb, list_link *elem, const nf_hook_state *state,
				    u32 verdict);
// Has the backend drop what reg queued, in every namespace. RTNL.
void nf_queue_hook_drop_all(const nf_hook *reg);

// The directory /proc/net/netfilter of the initial namespace, null before start-up.
extern proc_dir_entry *proc_net_netfilter;

// ---- Logging ----

struct nf_log_backend;
struct sysctl_registration;
struct sysctl_table;

// A namespace's logging state: the logger bound to each family, and its settings.
struct nf_log_net {
	const nf_log_backend *bound[NFPROTO_NUMPROTO];
	sysctl_registration *sysctl_header;
	sysctl_table *sysctl_table;
};
[[nodiscard]] nf_log_net *nf_log_net_of(const net_namespace *net);
extern unsigned nf_log_net_id;

// Serialises changes of the registry and the bindings, and whole reads of them.
extern mutex nf_log_mutex;

// The logger registered for (pf, type), or null.
[[nodiscard]] const nf_log_backend *nf_log_registered(u8 pf, u32 type);
// For types 0 then 1 of pf, the first logger whose name (compared without case over its
// own length) begins the len bytes of text; null when none does. nf_log_mutex.
[[nodiscard]] const nf_log_backend *nf_log_find_logger(u8 pf, const char *text, size_t len);

// The logging half of the start-up: its file and settings in every namespace.
[[nodiscard]] int netfilter_log_init();

} // namespace kernel
