// Netfilter packet queueing: a hook's queue verdict hands the packet to the one queue
// backend (for example one that passes packets to a user program), which later reinjects
// it with a verdict; the traversal then resumes after the hook. No backend is built in.
//
// A record holds the hook owner's module and the devices, so that neither goes away while
// the packet waits; the backend gives each record back through nf_reinject exactly once.
#pragma once

#include <kernel/net/netfilter/netfilter.h>
#include <kernel/types.h>

namespace kernel {

struct net_namespace;

struct nf_queue_entry {
	list_link list;		// the backend's
	sk_buff *skb;
	u32 id;			// the backend's
	nf_hook *elem;		// the hook whose verdict queued the packet
	u8 pf;
	u16 size;		// of the record with its route key
	unsigned hook;
	net_device *indev;
	net_device *outdev;
	nf_okfn okfn;
	alignas(8) u8 route_key[];	// nf_afinfo::route_key_size bytes
};

struct nf_queue_backend {
	// 0 with the record taken, or a negative error (the record stays the caller's).
	int (*outfn)(nf_queue_entry *entry, unsigned queuenum);
	// Gives back every record of net queued by the hook reg, through nf_reinject.
	void (*nf_hook_drop)(net_namespace *net, const nf_hook *reg);
};

// Installs the backend (a second one replaces the first, with a warning).
void nf_register_queue_handler(const nf_queue_backend *qh);
// Removes it and waits for a grace period. Sleeps.
void nf_unregister_queue_handler();

// The record's references: false (nothing taken) when the hook's module is going away.
[[nodiscard]] bool nf_queue_entry_get_refs(nf_queue_entry *entry);
void nf_queue_entry_release_refs(nf_queue_entry *entry);

// Ends the record's wait with verdict: the traversal resumes after its hook (NF_REPEAT:
// at the hook again), the packet goes on, is queued again or freed, and the record is freed.
void nf_reinject(nf_queue_entry *entry, u32 verdict);

} // namespace kernel
