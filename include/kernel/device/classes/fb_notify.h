// The framebuffer event chain, where a framebuffer driver and its clients (backlight,
// console) meet. Event codes and data are agreed between them. All three calls may sleep.
#pragma once

namespace kernel {

struct notifier_block;

// 0 on success.
[[nodiscard]] int fb_register_client(notifier_block *nb);
// 0, or -ENOENT when nb is not on the chain.
[[nodiscard]] int fb_unregister_client(notifier_block *nb);
// The last client's result; 0 when no client is registered.
int fb_notifier_call_chain(unsigned long event, void *data);

} // namespace kernel
