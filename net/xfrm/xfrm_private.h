// What the framework's own files share: per-namespace set-up of each database.
#pragma once

#include <kernel/net/xfrm.h>

namespace kernel {

int xfrm_policy_net_init(xfrm_net *net);
void xfrm_policy_net_fini(xfrm_net *net);
int xfrm_state_net_init(xfrm_net *net);
void xfrm_state_net_fini(xfrm_net *net);

// The policy lifetime timer's function (its data is the policy).
void xfrm_policy_timer_fire(unsigned long data);

} // namespace kernel

namespace kernel {

// Serialises the policy tables' resize and rebuild works of every namespace.
extern mutex xfrm_hash_resize_lock;
// The threshold rebuild work's function.
void xfrm_policy_threshold_rehash(work_struct *work);

} // namespace kernel
