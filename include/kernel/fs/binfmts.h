// Program execution: the exec request (binprm) that execve and the kernel's own callers
// build, the list of executable formats that are offered the request, and the routines the
// formats call on their way from the file's first bytes to the new program's first
// instruction.
//
// A request passes three states: building (strings, file, credentials; every failure
// returns to the caller with its program untouched), loading (a format took the header and
// may still decline), and past the point of no return (flush_old_exec succeeded: new_mm is
// cleared and any later failure ends the process with SIGSEGV).
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>

namespace kernel {

struct binprm;
struct coredump_params;
struct cred;
struct file;
struct mm_struct;
struct module;
struct path_name;
struct task_struct;
struct vm_area_struct;

constexpr unsigned BINPRM_BUF_SIZE = 128;		// header bytes read from the file
constexpr unsigned MAX_ARG_STRLEN = 131072;		// one string, terminator included
constexpr unsigned MAX_ARG_STRINGS = 0x7fffffff;	// strings in one vector
constexpr unsigned ARG_MIN_SIZE = 131072;		// argument area always allowed
constexpr unsigned BINFMT_MAX_NESTING = 5;		// format loaders inside each other
constexpr u32 EXEC_STACK_TOP = 0x80000000;		// top of user space

// Why an exec may not raise privileges (binprm::unsafe_reasons).
constexpr u32 EXEC_UNSAFE_SHARED_FS = 0x1;
constexpr u32 EXEC_UNSAFE_TRACED = 0x2;
constexpr u32 EXEC_UNSAFE_TRACED_CAP = 0x4;
constexpr u32 EXEC_UNSAFE_NO_NEW_PRIVS = 0x8;

// binprm::exec_flags.
constexpr u32 EXEC_FLAG_ENFORCE_NONDUMP = 0x1;
constexpr u32 EXEC_FLAG_EXECFD = 0x2;

// Executable-stack modes of setup_arg_pages.
constexpr int EXSTACK_DEFAULT = 0;
constexpr int EXSTACK_DISABLE_X = 1;
constexpr int EXSTACK_ENABLE_X = 2;

// One executable format, statically allocated by its owner. load_binary is required;
// -ENOEXEC from it means the file is not this format's. load_shlib and core_dump may be
// null.
struct binfmt {
	list_link link;
	module *owner;
	int (*load_binary)(binprm *request);
	int (*load_shlib)(file *f);
	int (*core_dump)(coredump_params *params);
	unsigned long min_core_size;
};

// One exec request, zero-filled at allocation and freed at the end of the call.
struct binprm {
	char header[BINPRM_BUF_SIZE];	// the file's first bytes, zeros beyond its end
	vm_area_struct *arg_area;	// the temporary stack area in new_mm
	unsigned long arg_area_pages;	// pages of it charged to the current address space
	mm_struct *new_mm;		// cleared once flush_old_exec installs it
	unsigned long string_top;	// next string goes below; after the load, the stack pointer
	unsigned creds_prepared : 1;
	unsigned gets_caps : 1;
	unsigned nesting;
	file *file;			// write access denied while held
	cred *new_cred;
	u32 unsafe_reasons;
	u32 personality_clear;
	int argc, envc;
	const char *file_name;		// the name the program was executed by
	const char *interp_name;	// the file actually executed
	unsigned long exec_flags;
	unsigned interp_fd;
	unsigned long loader_pos, exec_name_pos;
	bool interp_name_owned;		// interp_name is a private copy
	bool secure_exec;		// the auxiliary vector's secure mode
};

// Formats. __register_binfmt adds at the head when insert is non-zero, else at the tail; a
// format without load_binary is refused with a warning.
void __register_binfmt(binfmt *format, int insert);
inline void register_binfmt(binfmt *format) { __register_binfmt(format, 0); }
void unregister_binfmt(binfmt *format);
// Offers the request to each format in turn: the first result that is not -ENOEXEC, -ELOOP
// beyond the nesting limit, or -ENOENT/-ENOEXEC when none took it. Past the point of no
// return a failure forces SIGSEGV.
[[nodiscard]] int search_binary_handler(binprm *request);
// Records the format that loaded the current address space.
void set_binfmt(const binfmt *format);

// Entry points. The path name is consumed (released) in every case; on success the calling
// task returns to user mode as the new program.
[[nodiscard]] int do_execve(path_name *name, user_ptr<const u32> argv, user_ptr<const u32> envp);
// For kernel callers (the first program, user-mode helpers): vectors of kernel strings.
[[nodiscard]] int exec_program(const char *path, const char *const *argv,
			       const char *const *envp);
[[nodiscard]] long sys_execve(user_ptr<const char> path, user_ptr<const u32> argv,
			      user_ptr<const u32> envp);

// Routines for formats (all on the current request).
// Credentials and the 128-byte header: the header bytes read, or a negative error.
[[nodiscard]] int prepare_binprm(binprm *request);
// Opens a program or interpreter for execution (write access denied): the file or an error
// pointer (-EACCES, -ETXTBSY, lookup errors).
[[nodiscard]] file *open_exec(const char *name);
// Gives back the write access open_exec denied and drops the file.
void exec_file_release(file *f);
// Reads into kernel memory: bytes read or a negative error.
[[nodiscard]] long kernel_read(file *f, s64 offset, void *buffer, unsigned long count);
// Reads into user memory and makes the range coherent for instruction fetch.
[[nodiscard]] long read_code(file *f, u32 address, s64 offset, unsigned long length);
[[nodiscard]] int remove_arg_zero(binprm *request);
[[nodiscard]] int copy_strings_kernel(int count, const char *const *strings, binprm *request);
[[nodiscard]] int bprm_change_interp(const char *name, binprm *request);
void would_dump(binprm *request, file *f);
// The point of no return: 0 with the new address space installed, or a negative error.
[[nodiscard]] int flush_old_exec(binprm *request);
void setup_new_exec(binprm *request);
[[nodiscard]] int setup_arg_pages(binprm *request, unsigned long stack_top, int executable_stack);
void install_exec_creds(binprm *request);

// The task's 16-byte command name: copied with truncation, always terminated.
void get_task_comm(char *buffer, task_struct *task);
void task_name_set(task_struct *task, const char *name);
// Dumpable mode of an address space: 0 no, 1 yes, 2 readable by the administrator only.
void mm_dumpable_set(mm_struct *mm, int mode);

// "suid_dumpable": the dumpable mode of a program that changed identity.
extern int suid_dumpable;

} // namespace kernel
