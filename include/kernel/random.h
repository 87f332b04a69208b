// The entropy pools and what the rest of the kernel and user space reach of them.
//
// Event sources mix their samples into the pools; the non-blocking pool serves
// get_random_bytes, get_random_int and /dev/urandom from the first moment, the blocking
// pool serves /dev/random as far as the input pool's entropy estimate allows. All the feed
// functions may run in any context, interrupts included, unless noted.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/env.h>

namespace kernel {

struct file;
struct file_operations;
struct sysctl_table;

// The tunables of "kernel/random": the input pool's size in bits, the entropy a reader of
// /dev/random waits for, the level below which writers are woken, and the fewest seconds
// between two reseeds of the non-blocking pool.
extern int random_poolsize;
extern int random_read_wakeup_bits;
extern int random_write_wakeup_bits;
extern int random_min_urandom_seed;
// The handlers of "entropy_avail" and of "boot_id" and "uuid".
int proc_do_entropy(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		    s64 *ppos);
int proc_do_uuid(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		 s64 *ppos);

// get_random_bytes (from the non-blocking pool) is the library's environment (lib/env.h).
// The same (no architecture generator exists here).
void get_random_bytes_arch(void *buf, size_t count);
// 16 random bytes marked as an RFC 4122 version-4 UUID (version in byte 6).
void generate_random_uuid(u8 uuid[16]);
// A fast keyed hash value; usable before its key is set (then with an all-zero key).
[[nodiscard]] u32 get_random_int();
// Fills get_random_int's key from the non-blocking pool; once, before the first program.
int random_int_secret_setup();

// Event sources. None credits unless said.
// Called by the interrupt core for every interrupt, with interrupts off; credits one bit
// per 64 interrupts or per second.
void random_add_irq_event(int irq, int irq_flags);
// Device identities and other values an attacker may know; mixed into input and
// non-blocking pool.
void add_device_randomness(const void *buf, unsigned int size);
// The timing of an input event; credits by the unpredictability of its timing.
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);
// Output of a hardware generator with its credit; sleeps while the input pool is full
// (process context, woken when the calling thread is asked to stop).
void add_hwgenerator_randomness(const char *buf, size_t count, size_t entropy_bits);

// /dev/random (1:8) and /dev/urandom (1:9).
extern const file_operations random_fops;
extern const file_operations urandom_fops;

// getrandom(2): count bytes or a negative error.
[[nodiscard]] long sys_getrandom(user_ptr<char> buf, size_t count, u32 flags);

} // namespace kernel
