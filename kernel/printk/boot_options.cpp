// The boot options of the log, the consoles and the panic path, in the start-up option
// table.
#include <kernel/console.h>
#include <kernel/init_options.h>
#include <kernel/panic.h>
#include <kernel/printk.h>

namespace kernel {

boot_option_register(console, "console=", console_setup);
boot_option_register(no_console_suspend, "no_console_suspend", console_suspend_disable_setup);
boot_option_register(reboot, "reboot=", reboot_setup);
early_option_register(ignore_loglevel, "ignore_loglevel", ignore_loglevel_setup);
early_option_register(keep_bootcon, "keep_bootcon", keep_bootcon_setup);
early_option_register(log_buf_len, "log_buf_len", log_buf_len_setup);
early_option_register(oops, "oops", oops_setup);
early_option_register(crash_kexec_post_notifiers, "crash_kexec_post_notifiers",
		      crash_kexec_post_notifiers_setup);

} // namespace kernel
