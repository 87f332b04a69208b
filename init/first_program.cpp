// The first user program. The init thread opens the console as its standard descriptors,
// keeps the built-in initial file system as the root when it carries the ramdisk program
// (else the real root is mounted), and then executes, in this order, the ramdisk program,
// the "init=" program and the default candidates, with the arguments and environment the
// command line gave. A successful exec returns to the init thread's trampoline, which
// leaves for user mode as the new program.
//
// An image that carries no program at all (no ramdisk program, no "init=", no "root=", and
// none of the candidates present) ends its start-up with the end message and a restart, as
// the kernel did before it could execute programs.
#include <asm/reboot.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/open.h>
#include <kernel/fs/binfmts.h>
#include <kernel/fs/namei.h>
#include <kernel/init/init_mounts.h>
#include <kernel/init/init_options.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "default_modules.h"
#include "first_program.h"

namespace kernel {

namespace {

constexpr u32 CONSOLE_OPEN_FLAGS = 2;	// read and write
const char *const default_candidates[] = {"/etc/preinit", "/sbin/init", "/etc/init", "/bin/init",
					  "/bin/sh"};

// Set when the image carries nothing to execute.
bool nothing_to_run;

__init bool
path_exists(const char *name)
{
	path p;
	if (kern_path(name, WALK_FOLLOW, &p))
		return false;
	path_put(&p);
	return true;
}

__init bool
image_carries_no_program()
{
	if (first_program_command || root_device_name[0])
		return false;
	for (const char *candidate : default_candidates)
		if (path_exists(candidate))
			return false;
	return true;
}

__init void
console_open()
{
	// The init thread runs with the kernel address limit: kernel names pass as user ones.
	if (sys_open(user_ptr<const char>(uintptr_t("/dev/console")), CONSOLE_OPEN_FLAGS, 0) < 0)
		printk(KERN_ERR "Warning: unable to open an initial console.\n");
	(void)sys_dup(0);
	(void)sys_dup(0);
}

[[noreturn]] void
start_up_end()
{
	printk(KERN_NOTICE "Start-up ends here: nothing further is built into this kernel\n");
	arch_restart(nullptr);
	for (;;)
		__asm__ volatile("wait");
}

} // namespace

__init void
first_program_console_and_root()
{
	console_open();
	if (!first_program_ramdisk)
		first_program_ramdisk = "/init";
	if (!path_exists(first_program_ramdisk)) {
		first_program_ramdisk = nullptr;
		nothing_to_run = image_carries_no_program();
		if (!nothing_to_run)
			root_namespace_prepare();
	}
	default_modules_load();
}

int
first_program_exec(const char *path)
{
	init_argv[0] = path;
	return exec_program(path, init_argv, init_envp);
}

int
first_program_try(const char *path)
{
	const int err = first_program_exec(path);
	if (err && err != -ENOENT)
		printk(KERN_ERR "Starting init: %s exists but couldn't execute it (error %d)\n", path,
		       err);
	return err;
}

int
first_program_run()
{
	if (nothing_to_run)
		start_up_end();
	if (first_program_ramdisk) {
		const int err = first_program_exec(first_program_ramdisk);
		if (!err)
			return 0;
		printk(KERN_ERR "Failed to execute %s (error %d)\n", first_program_ramdisk, err);
	}
	if (first_program_command) {
		const int err = first_program_exec(first_program_command);
		if (!err)
			return 0;
		printk(KERN_ERR "Failed to execute %s (error %d).  Attempting defaults...\n",
		       first_program_command, err);
	}
	for (const char *candidate : default_candidates)
		if (!first_program_try(candidate))
			return 0;
	panic("No working init found.  Try passing init= option to kernel. See Vemlo "
	      "Documentation/init.txt for guidance.");
}

} // namespace kernel
