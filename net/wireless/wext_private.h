// Inside the wireless extensions: the per-command descriptors and the calls shared by
// dispatch, statistics and private commands.
#pragma once

#include <kernel/net/dev/wext.h>

namespace kernel {

struct wext_descriptor {
	u8 header_type;
	u8 token_type;
	u16 token_size;
	u16 min_tokens;
	u16 max_tokens;
	u32 flags;
};
static_assert(sizeof(wext_descriptor) == 12);

// The descriptor of a standard command or an event, or null.
[[nodiscard]] const wext_descriptor *wext_standard_descriptor(unsigned cmd);
// Under RTNL: the command for the named device.
[[nodiscard]] int wext_dispatch_locked(net_namespace *net, wext_request *req, unsigned cmd);
[[nodiscard]] int wext_standard_call(net_device *dev, wext_request *req, unsigned cmd,
				     wext_request_info *info, wext_handler handler);
// A handler's WEXT_COMMIT becomes the commit handler's result on a running device.
[[nodiscard]] int wext_commit_if_running(net_device *dev, int err);

// Statistics (wext_stats.cpp).
[[nodiscard]] wext_stats *wext_driver_stats(net_device *dev);
int wext_get_stats_handler(net_device *dev, wext_request_info *info, wext_data *wrqu,
			   char *extra);

// Private commands (wext_priv.cpp).
int wext_get_private_descriptions(net_device *dev, wext_request_info *info, wext_data *wrqu,
				  char *extra);
[[nodiscard]] int wext_private_call(net_device *dev, wext_request *req, unsigned cmd,
				    wext_request_info *info, wext_handler handler);

} // namespace kernel
