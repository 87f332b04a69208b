// A namespace's IPsec tables beyond their contents: set-up and tear-down, the state and
// policy timers, the maintenance works, and the resumable walks.
#pragma once

#include <kernel/net/xfrm/xfrm.h>
#include <lib/list.h>

namespace kernel {

struct net_namespace;
struct kmem_cache;

// Per-namespace set-up (the namespace's block at init_net.xfrm): registered with the
// namespace operations at start-up by xfrm_init, before the IPv4 glue registers.
void xfrm_init();
// The tables, timers' works and flow cache of a namespace, 0 or -12 (xfrm_net_init); and
// the whole set-up with the four net/core sysctls.
int xfrm_namespace_setup(net_namespace *net);
void xfrm_namespace_teardown(net_namespace *net);
int xfrm_sysctl_net_init(net_namespace *net);
void xfrm_sysctl_net_exit(net_namespace *net);
// Bundle entries, made by the first namespace set-up.
extern kmem_cache *xfrm_dst_cache;

// Timers. A state's lifetime timer runs its tick from a tasklet on the boot-time clock; the
// replay timer sends deferred replay notifications; a policy's timer runs its tick.
void xfrm_state_timers_init(xfrm_state *x);
// Cancels both and waits for a running tick; process context.
void xfrm_state_timers_stop(xfrm_state *x);
// Starts the lifetime timer seconds from now (0: at once).
void xfrm_state_timer_arm(xfrm_state *x, s64 seconds);
// What insertion starts: the tick one second from now, the replay timer at its age.
void xfrm_state_timers_linked(xfrm_state *x) REQUIRES(x->lock);
void xfrm_replay_timer_arm(xfrm_state *x) REQUIRES(x->lock);
// Arms the policy's tick ticks jiffies from now, taking the timer's reference when idle.
void xfrm_policy_timer_arm(xfrm_policy *pol, unsigned long ticks);
// Cancels a pending tick and drops its reference.
void xfrm_policy_timer_stop(xfrm_policy *pol);

// Maintenance works.
void xfrm_policy_grow_tables(xfrm_net *net);
void xfrm_state_grow_tables(xfrm_net *net) EXCLUDES(net->state_lock);
// Queues the threshold rebuild; whoever changes the thresholds writes them under the
// block's sequence counter first.
void xfrm_policy_hash_rebuild(xfrm_net *net);
// Frees a state whose last reference went, from the garbage work.
void xfrm_state_free(xfrm_state *x);
// The garbage work of a namespace's states: frees every state queued on it.
void xfrm_state_gc_work_run(work_struct *work);
// The chain a policy of this selector lives in: an exact bucket or the inexact list.
list_link *xfrm_policy_chain_for_selector(xfrm_net *net, const xfrm_traffic_selector *sel,
					  u16 family, int dir);

// Walks. A cursor sits in the namespace's list between calls, so a walk resumes where it
// stopped even when entries around it come and go. The callback's non-zero result stops
// the walk in front of that entry (the next call retries it) and is returned; otherwise 0,
// or -2 when nothing at all was delivered, -22 for a bad policy type.
struct xfrm_policy_walker {
	list_link all;	// as a policy's all link
	u8 dead;	// always 1: as a policy's dead flag, so that scans skip cursors
	u8 type;	// 0, 1 or 255 any
	u32 seq;	// policies delivered so far
};

struct xfrm_state_filter {
	xfrm_ip_address saddr;
	xfrm_ip_address daddr;
	u16 family;	// 2 or 10 restricts, anything else does not
	u8 splen;
	u8 dplen;
};

struct xfrm_state_walker {
	list_link all;	// as a state's all link
	u8 state;	// always XFRM_STATE_DEAD, as a state's km_state
	u8 proto;	// 0 every state, 255 ESP, AH and IPcomp, else that protocol
	u32 seq;
	xfrm_state_filter *filter;	// owned by the cursor (kmalloc), or null
};

void xfrm_policy_walk_init(xfrm_policy_walker *walk, u8 type);
int xfrm_policy_walk(xfrm_net *net, xfrm_policy_walker *walk,
		     int (*func)(xfrm_policy *pol, int dir, int count, void *data), void *data)
	EXCLUDES(net->policy_lock);
void xfrm_policy_walk_done(xfrm_net *net, xfrm_policy_walker *walk) EXCLUDES(net->policy_lock);
void xfrm_state_walk_init(xfrm_state_walker *walk, u8 proto, xfrm_state_filter *filter);
int xfrm_state_walk(xfrm_net *net, xfrm_state_walker *walk,
		    int (*func)(xfrm_state *x, int count, void *data), void *data)
	EXCLUDES(net->state_lock);
void xfrm_state_walk_done(xfrm_net *net, xfrm_state_walker *walk) EXCLUDES(net->state_lock);

} // namespace kernel
