// The boot options of the log, the consoles and the panic path, in the start-up option
// table.
#include <kernel/init/init_options.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/console.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>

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

namespace kernel {

// Parameters of the log and the panic path, settable on the command line.
kernel_param_register(printk_time, "printk.time", &param_ops_bool, 0644, &printk_time);
kernel_param_register(printk_ignore_loglevel, "printk.ignore_loglevel", &param_ops_bool, 0644,
		      &printk_ignore_loglevel);
kernel_param_register(printk_console_suspend, "printk.console_suspend", &param_ops_bool, 0644,
		      &printk_console_suspend);
kernel_param_register(panic, "panic", &param_ops_int, 0644, &panic_reboot_seconds);
kernel_param_register(pause_on_oops, "pause_on_oops", &param_ops_int, 0644, &pause_on_oops);

} // namespace kernel
