// What the generic netlink registry and its controller family share.
#pragma once

#include <kernel/net/netlink/genetlink.h>

namespace kernel {

extern genl_family genl_ctrl;

// Under genl_mutex (and the registration lock).
[[nodiscard]] genl_family *genl_family_find_byname_locked(const char *name);
[[nodiscard]] genl_family *genl_family_find_byid(unsigned id);
// One of the 16 family chains.
[[nodiscard]] list_link *genl_family_table(unsigned chain);
constexpr unsigned GENL_FAMILY_CHAINS = 16;

// For a module request from inside a request: both locks dropped, then taken again.
void genl_unlock_for_module_request() RELEASE(genl_mutex) RELEASE_SHARED(genl_registration_sem);
void genl_relock_after_module_request() ACQUIRE_SHARED(genl_registration_sem) ACQUIRE(genl_mutex);

// Announces a family or group change on the controller's group; quiet before start-up.
void genl_ctrl_event(int event, const genl_family *family, const genl_multicast_group *grp,
		     unsigned grp_id);

} // namespace kernel
