// jffs2's own check messages: "jffs2: <level>: (<pid>) <function>: ". Usable before there
// is a task (pid 0).
#pragma once

#include <kernel/printk/printk.h>

namespace kernel {

[[nodiscard]] int jffs2_current_pid();

} // namespace kernel

#define JFFS2_ERROR(fmt, ...)                                                               \
	::kernel::printk(KERN_ERR "jffs2: error: (%d) %s: " fmt, ::kernel::jffs2_current_pid(), \
			 __func__, ##__VA_ARGS__)
#define JFFS2_WARNING(fmt, ...)                                                             \
	::kernel::printk(KERN_WARNING "jffs2: warning: (%d) %s: " fmt,                          \
			 ::kernel::jffs2_current_pid(), __func__, ##__VA_ARGS__)
#define JFFS2_NOTICE(fmt, ...)                                                              \
	::kernel::printk(KERN_NOTICE "jffs2: notice: (%d) %s: " fmt,                            \
			 ::kernel::jffs2_current_pid(), __func__, ##__VA_ARGS__)
