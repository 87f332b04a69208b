// System V IPC as programs meet it through ipc(2), in both record layouts: identifiers and
// their reuse, get-or-create by key, the permission classes, message queues (capacity,
// type searches, truncation, removal under sleepers), semaphore groups (all or nothing,
// ranges, time-outs, removal, waiter counts), undo at exit (SIGKILL, CLONE_SYSVSEM sharers,
// clamping), shared memory (sizes, alignment, removal while attached, fork, locking,
// forced removal of orphans, the map listing), the tunables, and at the end every registry
// and counter back at zero. One line per case and the closing count; the exit status is
// the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/ipc.h>
#include <uapi/resource.h>
#include <uapi/sched.h>
#include <uapi/signal.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// The calls, each reached through ipc(2) as the C library reaches it.
long
ipc(u32 call, long first, long second, long third, const void *ptr, long fifth = 0)
{
	// The parameters stand in the order of ipc(2), not in that of the wrapped call: msgsnd's flag
	// goes third and its buffer into ptr, for example. Only the wrappers for semtimedop and msgrcv
	// use fifth.
	return sys_ipc(call, first, second, third, ptr, fifth);
}

long semget(long key, long n, long flag) { return ipc(IPCCALL_SEMGET, key, n, flag, nullptr); }
long
semctl(long id, long num, long cmd, u32 arg = 0)
{
	// ptr is the address of the argument and not the argument itself, even for a plain number such
	// as SETVAL's. The parameter's own storage serves, as it lives until the call returns.
	return ipc(IPCCALL_SEMCTL, id, num, cmd, &arg);
}
// The address becomes the 32-bit argument word, so the kernel follows two pointers: first to the
// word, then to the record or array.
long semctl_ptr(long id, long num, long cmd, const void *p) { return semctl(id, num, cmd, u32(p)); }
long
semop(long id, const sembuf *sops, long n)
{
	return ipc(IPCCALL_SEMOP, id, n, 0, sops);
}
long
semtimedop(long id, const sembuf *sops, long n, const timespec *ts)
{
	return ipc(IPCCALL_SEMTIMEDOP, id, n, 0, sops, long(ts));
}
long msgget(long key, long flag) { return ipc(IPCCALL_MSGGET, key, flag, 0, nullptr); }
long msgsnd(long id, const void *buf, long size, long flag) { return ipc(IPCCALL_MSGSND, id, size, flag, buf); }
long
msgrcv(long id, void *buf, long size, long type, long flag)
{
	// The upper 16 bits of the call number carry the version. Version 1 takes the buffer from ptr
	// and the type from the fifth argument; version 0, used by msgrcv_old, finds both in a record
	// at ptr.
	return ipc(IPCCALL_MSGRCV | (1u << 16), id, size, flag, buf, type);
}
// The old version: buffer and type in a record.
long
msgrcv_old(long id, void *buf, long size, long type, long flag)
{
	const ipc_kludge k = {u32(buf), s32(type)};
	return ipc(IPCCALL_MSGRCV, id, size, flag, &k);
}
long msgctl(long id, long cmd, void *buf) { return ipc(IPCCALL_MSGCTL, id, cmd, 0, buf); }
long shmget(long key, long size, long flag) { return ipc(IPCCALL_SHMGET, key, size, flag, nullptr); }
long
shmat(long id, u32 address, long flag, u32 *at)
{
	// The address comes back through at, passed as the third argument; the result itself is just 0
	// or an error, so a high address cannot be taken for an error.
	return ipc(IPCCALL_SHMAT, id, flag, long(at), reinterpret_cast<const void *>(address));
}
long shmdt(u32 address) { return ipc(IPCCALL_SHMDT, 0, 0, 0, reinterpret_cast<const void *>(address)); }
long shmctl(long id, long cmd, void *buf) { return ipc(IPCCALL_SHMCTL, id, cmd, 0, buf); }

// A child that runs body and exits with its result (an error number comes back positive).
long
in_child(long (*body)(long), long arg)
{
	const long pid = fork_child();
	if (pid == 0)
		sys_exit(int(-body(arg)) & 0xff);
	return pid;
}

// A child's result as in_child's body returned it (negated back), or -1000 when killed.
long
child_result(long pid)
{
	const long code = wait_status(pid);
	// Codes above 127 were positive results: 252 - 256 is -4, negated 4. -1000 lies outside what
	// an exit status can carry, so no body's result can be mistaken for it.
	return code < 0 ? -1000 : -(code > 127 ? code - 256 : code);
}

// Drops to uid and gid (no supplementary groups): 0 or the error.
long
become(u32 uid, u32 gid)
{
	// The user goes last, since a process that has given up uid 0 may no longer change its groups.
	// Real, effective and saved ids are all set, so there is no way back; callers do this in a
	// child.
	if (long err = sys_setgroups(0, nullptr))
		return err;
	if (long err = sys_setresgid(gid, gid, gid))
		return err;
	return sys_setresuid(uid, uid, uid);
}

// Where the proc files are read from; proc_setup may change it, so it has to run before the first
// proc_file call.
const char *proc_dir = "/proc";

void
proc_setup()
{
	// Mounts a proc of its own only when /proc does not answer. If that fails too, proc_dir stays
	// as it was, and the readers below report -1.
	static char probe[64];
	if (read_file("/proc/meminfo", probe, sizeof probe) > 0)
		return;
	(void)sys_mkdir("/proc-sysv-ipc", 0755);
	if (sys_mount("proc", "/proc-sysv-ipc", "proc", 0, nullptr) == 0)
		proc_dir = "/proc-sysv-ipc";
}

const char *
proc_file(const char *name)
{
	// The one buffer is overwritten by the next call, so a result must be used before another name
	// is asked for.
	static char path[96];
	text_append(text_append(text_append(path, proc_dir), "/"), name);
	return path;
}

// A file that is empty or cannot be read gives -1.
long
proc_number(const char *name)
{
	char text[64];
	if (read_file(proc_file(name), text, sizeof text) <= 0)
		return -1;
	return text_decimal(text);
}

long
meminfo_kb(const char *label)
{
	static char text[4096];
	if (read_file(proc_file("meminfo"), text, sizeof text) <= 0)
		return -1;
	// Takes the first place where the label occurs, so callers pass it with its colon. The number
	// follows after a run of spaces.
	const char *at = text_find(text, label);
	if (!at)
		return -1;
	at += text_length(label);
	while (*at == ' ')
		at++;
	return text_decimal(at);
}

// Identifiers -------------------------------------------------------------------------

// The first object of an empty registry takes index 0 (id 0 in a fresh boot); after its
// removal the index comes back under the next sequence, 32768 higher; the old id then
// names a newer object.
void
identifiers()
{
	// An id is sequence * 32768 + index, so the remainder is the index. Index 0 can be expected
	// only while no queue exists, which is why main runs this group before the others.
	const long q0 = msgget(IPC_PRIVATE, 0600);
	check_eq("first_queue_takes_index_0", q0 % 32768, 0);
	check_eq("remove_first_queue", msgctl(q0, IPC_RMID, nullptr), 0);
	msqid64_ds ds;
	// An index with nothing in it gives EINVAL; once a newer queue holds it under another
	// sequence, the same old id gives EIDRM.
	check_eq("free_index_is_einval", msgctl(q0, IPC_STAT | IPC_64, &ds), -EINVAL);
	const long q1 = msgget(IPC_PRIVATE, 0600);
	// The sequence has 16 bits: after 65535 it starts again at 0, and the id with it.
	check_eq("next_queue_id_is_32768_higher", q1, q0 / 32768 == 65535 ? 0 : q0 + 32768);
	check_eq("reused_index_is_eidrm", msgctl(q0, IPC_STAT | IPC_64, &ds), -EIDRM);
	const long s0 = semget(IPC_PRIVATE, 1, 0600);
	check_eq("first_semaphore_set_takes_index_0", s0 % 32768, 0);
	const long m0 = shmget(IPC_PRIVATE, 4096, 0600);
	check_eq("first_segment_takes_index_0", m0 % 32768, 0);

	// IPC_PRIVATE is key 0 and is never looked up, so IPC_EXCL finds nothing to object to.
	const long again = msgget(IPC_PRIVATE, IPC_CREAT | IPC_EXCL | 0600);
	check("key_0_always_creates", again >= 0 && again != q1);
	const long keyed = msgget(0x5eed, IPC_CREAT | 0600);
	check("keyed_queue_created", keyed >= 0);
	check_eq("existing_key_with_create_exclusive_is_eexist",
		 msgget(0x5eed, IPC_CREAT | IPC_EXCL | 0600), -EEXIST);
	check_eq("existing_key_with_create_returns_it", msgget(0x5eed, IPC_CREAT | 0600), keyed);
	check_eq("existing_key_without_create_returns_it", msgget(0x5eed, 0), keyed);
	check_eq("unknown_key_without_create_is_enoent", msgget(0x5eee, 0600), -ENOENT);
	// The call numbers come in groups, 1 to 4 for semaphores and 21 to 24 for shared memory; 5 and
	// 25 are the first ones past these.
	check_eq("call_5_is_enosys", ipc(5, 0, 0, 0, nullptr), -ENOSYS);
	check_eq("call_25_is_enosys", ipc(25, 0, 0, 0, nullptr), -ENOSYS);
	check_eq("call_0_is_enosys", ipc(0, 0, 0, 0, nullptr), -ENOSYS);
	// Later groups compare system-wide counts with exact numbers, so nothing may be left over from
	// here.
	const long queues[] = {q1, again, keyed};
	for (long id : queues)
		(void)msgctl(id, IPC_RMID, nullptr);
	(void)semctl(s0, 0, IPC_RMID);
	(void)shmctl(m0, IPC_RMID, nullptr);
}

// Permissions ---------------------------------------------------------------------------

constexpr long perm_key = 0x7e57;

// An identity that asks for access; name becomes part of the case's name.
struct caller {
	const char *name;
	u32 uid, gid;
};

// The position is both the argument of get_as_caller and the column in perm_row::granted, so the
// two must keep the same order. The queue belongs to 1000:1000: the second caller shares only its
// group, the third neither.
const caller callers[] = {
	{"owner", 1000, 1000},
	{"group", 2000, 1000},
	{"other", 3000, 3000},
	{"root_other_with_ipc_owner", 0, 0},
};

long
create_as_owner(long mode)
{
	// The queue outlives the child that makes it, so the parent gets one owned by 1000:1000 while
	// it stays root itself.
	if (long err = become(1000, 1000))
		return err;
	return msgget(perm_key, IPC_CREAT | mode) < 0 ? -EIO : 0;
}

// The second parameter of get_as_caller, whose signature has room for one. It is set before the
// fork, so that the child's copy of memory holds it.
long requested_flag;

long
get_as_caller(long index)
{
	const caller &c = callers[index];
	// Root skips the change of user and so keeps the capability that overrides the mode.
	if (c.uid)
		if (long err = become(c.uid, c.gid))
			return err;
	// No IPC_CREAT: for an existing key the flag's mode bits are the access asked for, checked
	// against the class the caller falls into.
	const long id = msgget(perm_key, requested_flag);
	return id < 0 ? id : 0;
}

// Each row: the mode, then for each caller whether read and write are granted.
struct perm_row {
	long mode;
	// First character read, second write, one string for each entry of callers.
	const char *granted[4];	// "rw", "r-", "--"
};

const perm_row perm_rows[] = {
	{0600, {"rw", "--", "--", "rw"}},
	{0660, {"rw", "rw", "--", "rw"}},
	{0644, {"rw", "r-", "r-", "rw"}},
};

void
permissions()
{
	for (const perm_row &row : perm_rows) {
		check_eq("permission_fixture_created", child_result(in_child(create_as_owner, row.mode)), 0);
		// A flag of 0 asks for no access at all and just fetches the id.
		const long id = msgget(perm_key, 0);
		for (long c = 0; c < 4; c++)
			for (int access = 0; access < 2; access++) {
				// The owner's bits serve for every caller: 0400 asks to read and 0200 to write,
				// whichever class applies.
				requested_flag = access == 0 ? 0400 : 0200;
				// For mode 0644, the caller "group" and access 1, the string is "r-" and its
				// second character '-', so EACCES is expected.
				const bool want = row.granted[c][access] != '-';
				char name[96];
				char *at = text_append(name, "permission_mode_");
				at = text_append_number(at, row.mode);
				at = text_append(at, "_");
				at = text_append(at, callers[c].name);
				at = text_append(at, access == 0 ? "_read" : "_write");
				check_eq(name, child_result(in_child(get_as_caller, c)), want ? 0 : -EACCES);
			}
		// The next row uses the same key; a queue left here would be returned to it with the old
		// mode.
		check_eq("permission_fixture_removed", msgctl(id, IPC_RMID, nullptr), 0);
	}
}

// Message queues ---------------------------------------------------------------------------

struct message {
	// The type comes first and is not part of the sizes given to msgsnd and msgrcv, which count
	// the text alone.
	s32 type;
	char text[64];
};

// Copies at most the 64 bytes that fit the record but passes size on as given. IPC_NOWAIT is the
// default, so that a full queue gives EAGAIN instead of stopping the test; send_blocking passes 0
// to sleep.
long
send(long q, s32 type, const char *text, long size, long flag = IPC_NOWAIT)
{
	message m = {type, {}};
	for (long i = 0; i < size && i < 64; i++)
		m.text[i] = text[i];
	return msgsnd(q, &m, size, flag);
}

long
queue_count(long q)
{
	msqid64_ds ds;
	return msgctl(q, IPC_STAT | IPC_64, &ds) < 0 ? -1 : ds.msg_qnum;
}

// The queue that the blocking bodies work on. Set it before in_child, since the child sees the
// value as of the fork.
long sleeping_queue;

long
receive_blocking(long)
{
	message m;
	// Type 0 takes whatever message is first; the result is the length of its text.
	return msgrcv(sleeping_queue, &m, sizeof m.text, 0, 0);
}

long
send_blocking(long)
{
	return send(sleeping_queue, 1, "x", 1, 0);
}

long
raise_capacity_as_user(long)
{
	if (long err = become(1000, 1000))
		return err;
	// Created after the change of user, so the caller owns the queue and IPC_SET is refused for
	// the capacity alone, 16385 being one above the limit.
	const long q = msgget(IPC_PRIVATE, 0600);
	msqid64_ds ds;
	(void)msgctl(q, IPC_STAT | IPC_64, &ds);
	ds.msg_qbytes = 16385;
	const long err = msgctl(q, IPC_SET | IPC_64, &ds);
	(void)msgctl(q, IPC_RMID, nullptr);
	return err;
}

void
queue_capacity()
{
	const long q = msgget(IPC_PRIVATE, 0600);
	long sent = 0;
	// The bound of 20000 ends the loop even if the queue never fills.
	while (sent < 20000 && send(q, 1, "z", 1) == 0)
		sent++;
	check_eq("16384_one_byte_messages_fill_16384_bytes", sent, 16384);
	check_eq("the_next_send_is_eagain", send(q, 1, "z", 1), -EAGAIN);
	msginfo info;
	(void)msgctl(0, MSG_INFO, &info);
	// MSG_INFO fills the limits record with usage: msgmap holds the number of messages and msgtql
	// their bytes, over all queues. The exact match needs every other queue to be empty.
	check_eq("msg_info_counts_the_headers", info.msgmap, 16384);
	check_eq("msg_info_counts_the_bytes", info.msgtql, 16384);
	check_eq("remove_the_full_queue", msgctl(q, IPC_RMID, nullptr), 0);
	(void)msgctl(0, MSG_INFO, &info);
	check_eq("removal_frees_every_header", info.msgmap, 0);
}

void
queue_searches()
{
	const long q = msgget(IPC_PRIVATE, 0600);
	// A negative type takes the lowest type not above its absolute value: for -5 that is 3, and
	// the first 3 is "b". Asking for 3 then finds "d", and the two receives after that empty the
	// queue of 7 and 5.
	const s32 types[] = {7, 3, 5, 3};
	const char *texts[] = {"a", "b", "c", "d"};
	for (int i = 0; i < 4; i++)
		(void)send(q, types[i], texts[i], 1);
	message m = {};
	check_eq("type_minus_5_takes_one_byte", msgrcv(q, &m, 64, -5, IPC_NOWAIT), 1);
	check("type_minus_5_takes_the_first_3", m.type == 3 && m.text[0] == 'b');
	check_eq("the_old_version_takes_type_3_next", msgrcv_old(q, &m, 64, 3, IPC_NOWAIT), 1);
	check("the_second_3_is_d", m.type == 3 && m.text[0] == 'd');
	(void)msgrcv(q, &m, 64, 0, IPC_NOWAIT);
	(void)msgrcv(q, &m, 64, 0, IPC_NOWAIT);
	check_eq("empty_queue_with_nowait_is_enomsg", msgrcv(q, &m, 64, 0, IPC_NOWAIT), -ENOMSG);

	// MSG_EXCEPT passes over both messages of type 7 and takes the 2 behind them.
	const s32 except_types[] = {7, 7, 2};
	for (s32 type : except_types)
		(void)send(q, type, "e", 1);
	check_eq("except_flag_skips_type_7", msgrcv(q, &m, 64, 7, IPC_NOWAIT | MSG_EXCEPT), 1);
	check_eq("except_flag_takes_type_2", m.type, 2);
	// -2^31 has no positive counterpart in 32 bits, so plain negation would leave it negative and
	// match nothing. It must match any type, here the first 7; the receive after it removes the
	// second.
	check_eq("most_negative_type_matches_any", msgrcv(q, &m, 64, -0x7fffffffl - 1, IPC_NOWAIT), 1);
	(void)msgrcv(q, &m, 64, 0, IPC_NOWAIT);

	(void)send(q, 9, "0123456789abcdefghij", 20);
	// 20 bytes do not fit into 10. Without MSG_NOERROR the message stays for the next receiver;
	// with it the first 10 bytes are delivered and the rest is lost.
	check_eq("short_buffer_is_e2big", msgrcv(q, &m, 10, 0, IPC_NOWAIT), -E2BIG);
	check_eq("e2big_leaves_the_message", queue_count(q), 1);
	check_eq("msg_noerror_cuts_to_the_buffer", msgrcv(q, &m, 10, 0, IPC_NOWAIT | MSG_NOERROR), 10);
	check("msg_noerror_keeps_the_start", bytes_equal(m.text, "0123456789", 10));
	check_eq("msg_noerror_drops_the_message", queue_count(q), 0);

	// MSG_COPY is expected to be unsupported, but a call without IPC_NOWAIT is an invalid
	// combination and is refused as such first.
	check_eq("copy_flag_with_nowait_is_enosys", msgrcv(q, &m, 64, 0, IPC_NOWAIT | MSG_COPY), -ENOSYS);
	check_eq("copy_flag_without_nowait_is_einval", msgrcv(q, &m, 64, 0, MSG_COPY), -EINVAL);
	check_eq("type_0_send_is_einval", send(q, 0, "a", 1), -EINVAL);
	// One byte above the 8192 that queue_status_records expects as the largest message.
	check_eq("send_above_msgmax_is_einval", msgsnd(q, &m, 8193, IPC_NOWAIT), -EINVAL);
	check_eq("send_from_a_bad_address_is_efault", msgsnd(q, reinterpret_cast<void *>(16), 1, 0), -EFAULT);
	(void)msgctl(q, IPC_RMID, nullptr);
}

void
queue_removal_and_capacity()
{
	sleeping_queue = msgget(IPC_PRIVATE, 0600);
	const long receiver = in_child(receive_blocking, 0);
	// Gives the child time to fall asleep in the call. If the queue were removed before that, the
	// child would find an empty index and get EINVAL, not EIDRM.
	sleep_ms(20);
	(void)msgctl(sleeping_queue, IPC_RMID, nullptr);
	check_eq("a_sleeping_receiver_gets_eidrm", child_result(receiver), -EIDRM);

	sleeping_queue = msgget(IPC_PRIVATE, 0600);
	msqid64_ds ds;
	(void)msgctl(sleeping_queue, IPC_STAT | IPC_64, &ds);
	// One byte of capacity is used up by the one-byte message sent next, so the child's send has
	// to sleep. The record was read with IPC_STAT first because IPC_SET also takes owner and mode
	// from it.
	ds.msg_qbytes = 1;
	check_eq("root_may_shrink_the_capacity", msgctl(sleeping_queue, IPC_SET | IPC_64, &ds), 0);
	(void)send(sleeping_queue, 1, "x", 1);
	const long sender = in_child(send_blocking, 0);
	sleep_ms(20);
	(void)msgctl(sleeping_queue, IPC_RMID, nullptr);
	check_eq("a_sleeping_sender_gets_eidrm", child_result(sender), -EIDRM);

	check_eq("raising_qbytes_above_msgmnb_unprivileged_is_eperm",
		 child_result(in_child(raise_capacity_as_user, 0)), -EPERM);
	// The same 16385 that was just refused to an ordinary user.
	const long q = msgget(IPC_PRIVATE, 0600);
	(void)msgctl(q, IPC_STAT | IPC_64, &ds);
	ds.msg_qbytes = 16385;
	check_eq("root_may_raise_qbytes_above_msgmnb", msgctl(q, IPC_SET | IPC_64, &ds), 0);
	(void)msgctl(q, IPC_RMID, nullptr);

	// A blocked receiver takes a message handed over by a later send.
	sleeping_queue = msgget(IPC_PRIVATE, 0600);
	const long taker = in_child(receive_blocking, 0);
	sleep_ms(20);
	(void)send(sleeping_queue, 4, "hand", 4);
	// The 4 is the length of "hand", carried through the exit status.
	check_eq("a_sleeping_receiver_gets_the_sent_message", child_result(taker), 4);
	check_eq("the_handed_message_is_not_queued", queue_count(sleeping_queue), 0);
	(void)msgctl(sleeping_queue, IPC_RMID, nullptr);
}

// Both status layouts, byte for byte against the expected record.
void
queue_status_records()
{
	const long q = msgget(0x51a7, IPC_CREAT | 0640);
	(void)send(q, 1, "abc", 3);
	(void)send(q, 1, "de", 2);
	msqid64_ds wide;
	check_eq("queue_status_64", msgctl(q, IPC_STAT | IPC_64, &wide), 0);
	// The comparison covers the whole record, so reserved fields must come back as 0 too. The
	// times cannot be known beforehand and are copied from the answer; the byte count is 3 + 2,
	// and the sequence is the id divided by 32768.
	msqid64_ds want = {};
	want.msg_perm = {0x51a7, 0, 0, 0, 0, 0640, u16(q / 32768), 0, {0, 0}};
	want.msg_stime = wide.msg_stime;
	want.msg_rtime = 0;
	want.msg_ctime = wide.msg_ctime;
	want.msg_cbytes = 5;
	want.msg_qnum = 2;
	want.msg_qbytes = 16384;
	want.msg_lspid = s32(sys_getpid());
	check("queue_status_64_bytes", bytes_equal(&wide, &want, sizeof want));
	// Without IPC_64 the command fills the old layout, which holds the byte count and the capacity
	// twice.
	msqid_ds_old old;
	check_eq("queue_status_old", msgctl(q, IPC_STAT, &old), 0);
	msqid_ds_old want_old = {};
	want_old.msg_perm = {0x51a7, 0, 0, 0, 0, 0640, u16(q / 32768), 0};
	want_old.msg_stime = wide.msg_stime;
	want_old.msg_ctime = wide.msg_ctime;
	want_old.msg_lcbytes = 5;
	want_old.msg_lqbytes = 16384;
	want_old.msg_cbytes = 5;
	want_old.msg_qnum = 2;
	want_old.msg_qbytes = 16384;
	want_old.msg_lspid = s32(sys_getpid());
	check("queue_status_old_bytes", bytes_equal(&old, &want_old, sizeof want_old));
	msginfo info;
	const long highest = msgctl(0, IPC_INFO, &info);
	check("queue_limits_result_is_the_highest_index", highest >= q % 32768);
	// IPC_INFO reports the limits, where MSG_INFO reports usage. The number of queues depends on
	// the memory size and is therefore read from proc.
	msginfo want_info = {256, 16384, 8192, 16384, s32(proc_number("sys/kernel/msgmni")), 16, 16384,
			     16384, 0};
	check("queue_limits_bytes", bytes_equal(&info, &want_info, sizeof info));
	// MSG_STAT takes an index where IPC_STAT takes an id, and returns the full id found there.
	check_eq("msg_stat_by_index_gives_the_id", msgctl(q % 32768, MSG_STAT | IPC_64, &wide), q);
	check_eq("status_into_null_is_efault", msgctl(q, IPC_STAT, nullptr), -EFAULT);
	check_eq("status_into_a_bad_address_is_efault", msgctl(q, IPC_STAT, reinterpret_cast<void *>(16)),
		 -EFAULT);
	check_eq("unknown_command_is_einval", msgctl(q, 99, &wide), -EINVAL);
	(void)msgctl(q, IPC_RMID, nullptr);
}

// Semaphores -----------------------------------------------------------------------------

long sem_set;

long
sem_value(long set, long num)
{
	return semctl(set, num, GETVAL);
}

long
group_blocking(long)
{
	// The increment could run at once, but the decrement of semaphore 1 has to wait, and the two
	// take effect together or not at all.
	const sembuf ops[] = {{0, 1, 0}, {1, -1, 0}};
	return semop(sem_set, ops, 2);
}

long
decrement_blocking(long)
{
	const sembuf op = {0, -1, 0};
	return semop(sem_set, &op, 1);
}

long
zero_wait_blocking(long)
{
	// An operation of 0 changes nothing and sleeps until the value is 0.
	const sembuf op = {0, 0, 0};
	return semop(sem_set, &op, 1);
}

void
semaphore_groups()
{
	sem_set = semget(IPC_PRIVATE, 2, 0600);
	u16 values[2] = {1, 0};
	check_eq("setall", semctl_ptr(sem_set, 0, SETALL, values), 0);
	// From {1, 0} the first operation would succeed and the second cannot. IPC_NOWAIT stands on
	// the one that blocks, so the call fails and the first must be taken back.
	const sembuf nowait[] = {{0, -1, 0}, {1, -1, IPC_NOWAIT}};
	check_eq("nowait_group_is_eagain", semop(sem_set, nowait, 2), -EAGAIN);
	// Starts at 9 so that a GETALL that writes nothing is noticed.
	u16 got[2] = {9, 9};
	(void)semctl_ptr(sem_set, 0, GETALL, got);
	check("eagain_leaves_every_value", got[0] == 1 && got[1] == 0);

	(void)semctl(sem_set, 0, SETVAL, 0);
	const long child = in_child(group_blocking, 0);
	sleep_ms(20);
	check_eq("a_blocked_group_changes_nothing", sem_value(sem_set, 0), 0);
	// The sleeper is counted at the semaphore that holds it up, number 1, and not at number 0.
	check_eq("getncnt_counts_the_blocked_group", semctl(sem_set, 1, GETNCNT), 1);
	check_eq("getncnt_of_the_other_semaphore", semctl(sem_set, 0, GETNCNT), 0);
	(void)semctl(sem_set, 1, SETVAL, 1);
	check_eq("the_group_runs_once_it_can", child_result(child), 0);
	check("the_whole_group_applied", sem_value(sem_set, 0) == 1 && sem_value(sem_set, 1) == 0);

	(void)semctl(sem_set, 0, SETVAL, 32767);
	const sembuf up = {0, 1, 0};
	check_eq("increment_to_32768_is_erange", semop(sem_set, &up, 1), -ERANGE);
	check_eq("setval_32768_is_erange", semctl(sem_set, 0, SETVAL, 32768), -ERANGE);
	// SETVAL counts as an operation of its caller. Semaphore 1 was set by the parent too, but the
	// child's group changed it afterwards.
	check_eq("getpid_is_the_last_operator", semctl(sem_set, 0, GETPID), sys_getpid());
	check_eq("getpid_of_the_group_semaphore", semctl(sem_set, 1, GETPID), child);
	// A set of 2 has the numbers 0 and 1.
	const sembuf past = {2, 1, 0};
	check_eq("sem_num_equal_to_the_size_is_efbig", semop(sem_set, &past, 1), -EFBIG);
	// One more than the 32 operations a call may hold.
	sembuf many[33] = {};
	check_eq("33_operations_are_e2big", semop(sem_set, many, 33), -E2BIG);
	check_eq("0_operations_are_einval", semop(sem_set, many, 0), -EINVAL);
	check_eq("operations_from_a_bad_address_are_efault",
		 semop(sem_set, reinterpret_cast<const sembuf *>(16), 1), -EFAULT);
	check_eq("getval_past_the_set_is_einval", semctl(sem_set, 2, GETVAL), -EINVAL);

	(void)semctl(sem_set, 0, SETVAL, 0);
	const sembuf down = {0, -1, 0};
	// The nanoseconds must stay below 1000000000; a whole second belongs in tv_sec.
	const timespec bad = {0, 1000000000};
	check_eq("timeout_of_1000000000_ns_is_einval", semtimedop(sem_set, &down, 1, &bad), -EINVAL);
	const timespec soon = {0, 50000000};
	timespec before, after;
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &before);
	check_eq("an_expiring_timeout_is_eagain", semtimedop(sem_set, &down, 1, &soon), -EAGAIN);
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &after);
	// The nanosecond part may be negative: from 1.98 s to 2.03 s it is 1000 - 950 = 50.
	const long waited_ms = (after.tv_sec - before.tv_sec) * 1000 +
			       (after.tv_nsec - before.tv_nsec) / 1000000;
	if (waited_ms < 50 || waited_ms >= 1000)
		print("waited %ld ms\n", waited_ms);
	check("the_timeout_waited_in_board_time", waited_ms >= 50 && waited_ms < 1000);
	check_eq("the_expired_waiter_left_no_count", semctl(sem_set, 0, GETNCNT), 0);

	(void)semctl(sem_set, 0, SETVAL, 1);
	// The value is 1, so this child sleeps. The decrement started next goes through without
	// waiting, brings the value to 0 and thereby wakes it.
	const long zero_waiter = in_child(zero_wait_blocking, 0);
	sleep_ms(20);
	check_eq("getzcnt_counts_the_zero_waiter", semctl(sem_set, 0, GETZCNT), 1);
	const long decrementer_a = in_child(decrement_blocking, 0);
	sleep_ms(20);
	check_eq("the_decrement_went_through", sem_value(sem_set, 0), 0);
	check_eq("the_zero_waiter_woke", child_result(zero_waiter), 0);
	check_eq("the_decrementer_finished", child_result(decrementer_a), 0);

	// The value is 0 by now, so the decrement sleeps until the set is removed.
	const long sleeper = in_child(decrement_blocking, 0);
	sleep_ms(20);
	check_eq("remove_the_set", semctl(sem_set, 0, IPC_RMID), 0);
	check_eq("removal_wakes_sleepers_with_eidrm", child_result(sleeper), -EIDRM);
}

void
semaphore_undo_bound()
{
	const long set = semget(IPC_PRIVATE, 1, 0600);
	(void)semctl(set, 0, SETVAL, 1);
	// Each decrement adds 1 to the adjustment kept for this process. The increment without
	// SEM_UNDO restores the value but leaves the adjustment alone, so after 32767 rounds it is at
	// its maximum and the next decrement fails, although the value itself would allow it.
	const sembuf down = {0, -1, SEM_UNDO};
	const sembuf up = {0, 1, 0};
	long decrements = 0, err = 0;
	// The bound ends the loop should the error never come.
	while (decrements < 40000) {
		err = semop(set, &down, 1);
		if (err)
			break;
		decrements++;
		(void)semop(set, &up, 1);
	}
	check_eq("the_32768th_undone_decrement_is_erange", decrements, 32767);
	check_eq("its_error", err, -ERANGE);
	(void)semctl(set, 0, IPC_RMID);
}

void
semaphore_status_records()
{
	const long set = semget(0x5e7, 3, IPC_CREAT | 0604);
	semid64_ds wide;
	check_eq("set_status_64", semctl_ptr(set, 0, IPC_STAT | IPC_64, &wide), 0);
	semid64_ds want = {};
	want.sem_perm = {0x5e7, 0, 0, 0, 0, 0604, u16(set / 32768), 0, {0, 0}};
	want.sem_ctime = wide.sem_ctime;
	want.sem_nsems = 3;
	check("set_status_64_bytes", bytes_equal(&wide, &want, sizeof want));
	semid_ds_old old;
	check_eq("set_status_old", semctl_ptr(set, 0, IPC_STAT, &old), 0);
	semid_ds_old want_old = {};
	want_old.sem_perm = {0x5e7, 0, 0, 0, 0, 0604, u16(set / 32768), 0};
	want_old.sem_ctime = wide.sem_ctime;
	want_old.sem_nsems = 3;
	check("set_status_old_bytes", bytes_equal(&old, &want_old, sizeof want_old));
	seminfo info;
	(void)semctl_ptr(0, 0, IPC_INFO, &info);
	// The same limits as in /proc/sys/kernel/sem, which tunables reads: 250 semaphores in a set,
	// 32000 in all, 32 operations in a call, 128 sets.
	const seminfo want_info = {32000, 128, 32000, 32000, 250, 32, 32, 20, 32767, 32767};
	check("set_limits_bytes", bytes_equal(&info, &want_info, sizeof info));
	// The set has 3 semaphores: asking for more than it has fails, asking for fewer finds it.
	check_eq("semget_with_more_semaphores_than_the_set_is_einval", semget(0x5e7, 4, 0), -EINVAL);
	check_eq("semget_with_fewer_returns_the_set", semget(0x5e7, 2, 0), set);
	check_eq("semget_above_semmsl_is_einval", semget(IPC_PRIVATE, 251, 0600), -EINVAL);
	check_eq("semget_of_0_semaphores_is_einval", semget(IPC_PRIVATE, 0, 0600), -EINVAL);
	// A null ptr leaves no argument word to read, which is refused even for GETVAL, a command that
	// needs no argument.
	check_eq("semctl_without_an_argument_is_einval", ipc(IPCCALL_SEMCTL, set, 0, GETVAL, nullptr),
		 -EINVAL);
	(void)semctl(set, 0, IPC_RMID);
}

// Undo at exit ---------------------------------------------------------------------------

// An undone operation of amount, then a sleep until killed.
long
undo_then_wait(long amount)
{
	// The kernel keeps the opposite of amount and applies it when the process ends. The endless
	// sleep leaves that moment to the parent's SIGKILL; the function returns only if the operation
	// fails.
	const sembuf down = {0, s16(amount), SEM_UNDO};
	if (long err = semop(sem_set, &down, 1))
		return err;
	for (;;)
		sleep_ms(1000);
}

long
sharer_undo(long)
{
	const sembuf down = {0, -1, SEM_UNDO};
	return semop(sem_set, &down, 1);
}

// Clones a CLONE_SYSVSEM sharer that does an undone decrement and exits; tells whether
// the value was still 0 after the sharer left (the adjustment waits for the last sharer).
long
clone_sharer(long)
{
	// CLONE_SYSVSEM shares the list of adjustments, but without CLONE_VM memory is copied, so the
	// child can run on the same stack address. SIGCHLD lets it be waited for like a forked child.
	const long child = sys_clone(CLONE_SYSVSEM | SIGCHLD, 0, 0, 0, 0);
	if (child == 0)
		sys_exit(int(-sharer_undo(0)));
	if (child < 0)
		return child;
	if (wait_status(child) != 0)
		return -EIO;
	// This process still shares the list, so the decrement must stand. -EEXIST just marks a value
	// that has already been given back.
	return sem_value(sem_set, 0) == 0 ? 0 : -EEXIST;
}

void
semaphore_undo_at_exit()
{
	sem_set = semget(IPC_PRIVATE, 1, 0600);
	(void)semctl(sem_set, 0, SETVAL, 1);
	const long child = in_child(undo_then_wait, -1);
	// Polls for up to about 500 ms until the child has done its operation; killed earlier, it
	// would have nothing to undo.
	for (int i = 0; i < 100 && sem_value(sem_set, 0) != 0; i++)
		sleep_ms(5);
	check_eq("the_child_took_the_unit", sem_value(sem_set, 0), 0);
	(void)sys_kill(child, SIGKILL);
	(void)wait_status(child);
	// Read after the wait, since the adjustment is applied while the process exits.
	check_eq("sigkill_after_sem_undo_gives_the_unit_back", sem_value(sem_set, 0), 1);
	check_eq("the_undo_sets_sempid_to_the_dead_process", semctl(sem_set, 0, GETPID), child);

	check_eq("clone_sysvsem_defers_the_adjustment_to_the_last_sharer",
		 child_result(in_child(clone_sharer, 0)), 0);
	// The process that ran clone_sharer has ended by now, and it was the last sharer.
	check_eq("the_last_sharer_applies_it", sem_value(sem_set, 0), 1);

	(void)semctl(sem_set, 0, SETVAL, 0);
	// Adding 5 leaves an adjustment of -5. The parent takes the 5 units away, so at the kill the
	// sum would be 0 - 5.
	const long lower = in_child(undo_then_wait, 5);
	for (int i = 0; i < 100 && sem_value(sem_set, 0) != 5; i++)
		sleep_ms(5);
	const sembuf take = {0, -5, 0};
	check_eq("take_the_child_units", semop(sem_set, &take, 1), 0);
	(void)sys_kill(lower, SIGKILL);
	(void)wait_status(lower);
	check_eq("an_adjustment_below_0_clamps_to_0", sem_value(sem_set, 0), 0);
	// The child's adjustment of +1 lands on a value raised to the top meanwhile.
	(void)semctl(sem_set, 0, SETVAL, 10);
	const long upper = in_child(undo_then_wait, -1);
	for (int i = 0; i < 100 && sem_value(sem_set, 0) != 9; i++)
		sleep_ms(5);
	// 9 + 32758 is 32767, and the child's +1 would make 32768. A semop is needed here: SETVAL
	// would clear the child's adjustment.
	const sembuf raise = {0, 32758, 0};
	check_eq("raise_to_the_top", semop(sem_set, &raise, 1), 0);
	(void)sys_kill(upper, SIGKILL);
	(void)wait_status(upper);
	check_eq("an_adjustment_above_32767_clamps_to_32767", sem_value(sem_set, 0), 32767);
	(void)semctl(sem_set, 0, IPC_RMID);
}

// Shared memory ----------------------------------------------------------------------------

long
shm_nattch(long id)
{
	shmid64_ds ds;
	return shmctl(id, IPC_STAT | IPC_64, &ds) < 0 ? -1 : long(ds.shm_nattch);
}

long
shm_tot()
{
	// shm_tot counts pages over all segments, so callers compare it with a value taken earlier.
	shm_info info;
	return shmctl(0, SHM_INFO, &info) < 0 ? -1 : long(info.shm_tot);
}

// The segment the child bodies work on, set before the fork like sleeping_queue.
long shared_segment;

long
nattch_in_child(long)
{
	return shm_nattch(shared_segment);
}

long
write_pattern(long)
{
	u32 at;
	if (long err = shmat(shared_segment, 0, 0, &at))
		return err;
	// 7 is odd, so the pattern runs through all 256 byte values before it repeats.
	for (int i = 0; i < 4096; i++)
		reinterpret_cast<volatile u8 *>(at)[i] = u8(i * 7);
	return shmdt(at);
}

long
lock_as_user(long)
{
	if (long err = become(1000, 1000))
		return err;
	// With no CAP_IPC_LOCK and a limit of 0 there is nothing left to allow the lock. The child
	// creates the segment itself, so ownership is not what the refusal rests on.
	const rlimit none = {0, 0};
	if (long err = sys_setrlimit(RLIMIT_MEMLOCK, &none))
		return err;
	const long id = shmget(IPC_PRIVATE, 4096, 0600);
	const long err = shmctl(id, SHM_LOCK, nullptr);
	(void)shmctl(id, IPC_RMID, nullptr);
	return err;
}

long
create_segment_and_exit(long key)
{
	return shmget(key, 4096, IPC_CREAT | 0600) < 0 ? -EIO : 0;
}

// Searches the whole listing as one text, up to the size of the buffer; the match is not tied to a
// particular line.
bool
maps_line_has(const char *text)
{
	static char maps[8192];
	if (read_file(proc_file("self/maps"), maps, sizeof maps) <= 0)
		return false;
	return text_find(maps, text) != nullptr;
}

void
shared_memory_sizes()
{
	const long before = shm_tot();
	const long one = shmget(IPC_PRIVATE, 1, 0600);
	shmid64_ds ds;
	(void)shmctl(one, IPC_STAT | IPC_64, &ds);
	// The size is kept as asked for, while memory is counted in whole pages.
	check_eq("size_1_keeps_shm_segsz_1", ds.shm_segsz, 1);
	check_eq("size_1_takes_one_page", shm_tot() - before, 1);
	(void)shmctl(one, IPC_RMID, nullptr);
	check_eq("size_0_is_einval", shmget(IPC_PRIVATE, 0, 0600), -EINVAL);
	// One above the limit of 0xfeffffff.
	check_eq("size_above_shmmax_is_einval", shmget(IPC_PRIVATE, 0xff000000, 0600), -EINVAL);
	check_eq("hugetlb_is_einval", shmget(IPC_PRIVATE, 4096, 0600 | SHM_HUGETLB), -EINVAL);
	const long keyed = shmget(0xabcd, 8192, IPC_CREAT | 0600);
	check_eq("a_larger_size_on_an_existing_key_is_einval", shmget(0xabcd, 8193, 0), -EINVAL);
	check_eq("a_smaller_size_returns_the_segment", shmget(0xabcd, 100, 0), keyed);

	u32 at = 0;
	// An attach address has to be a multiple of the attach alignment. SHM_RND rounds it down
	// instead of refusing, here from 0x40001 to 0x40000.
	check_eq("address_0x40001_is_einval", shmat(keyed, 0x40001, 0, &at), -EINVAL);
	check_eq("shm_rnd_attaches", shmat(keyed, 0x40001, SHM_RND, &at), 0);
	check_eq("shm_rnd_rounds_down_to_0x40000", at, 0x40000);
	u32 again;
	// The range is taken by the attachment just made, and only SHM_REMAP may replace a mapping.
	check_eq("an_overlapping_fixed_attach_is_einval", shmat(keyed, 0x40000, 0, &again), -EINVAL);
	check_eq("remap_at_address_0_is_einval", shmat(keyed, 0, SHM_REMAP, &again), -EINVAL);
	// The second page belongs to the attachment, but detaching takes the exact start address.
	check_eq("shmdt_inside_an_attachment_is_einval", shmdt(at + 4096), -EINVAL);
	check_eq("shmdt_of_an_unaligned_address_is_einval", shmdt(at + 1), -EINVAL);
	char name[48];
	// The spaces on both sides keep the id from matching inside a longer number.
	char *p = text_append(name, " ");
	p = text_append_number(p, keyed);
	text_append(p, " ");
	check("the_map_listing_names_the_key", maps_line_has("/SYSV0000abcd (deleted)"));

	check("the_map_listing_shows_the_id_as_inode", maps_line_has(name));
	check_eq("shm_stat_by_index_gives_the_id", shmctl(keyed % 32768, SHM_STAT | IPC_64, &ds), keyed);
	check_eq("shmdt_at_the_start", shmdt(at), 0);
	check_eq("shmdt_again_is_einval", shmdt(at), -EINVAL);
	(void)shmctl(keyed, IPC_RMID, nullptr);
}

void
shared_memory_status_records()
{
	const long id = shmget(0x5a, 10000, IPC_CREAT | 0640);
	shmid64_ds wide;
	check_eq("segment_status_64", shmctl(id, IPC_STAT | IPC_64, &wide), 0);
	shmid64_ds want = {};
	want.shm_perm = {0x5a, 0, 0, 0, 0, 0640, u16(id / 32768), 0, {0, 0}};
	// 10000 is no multiple of the page size and must come back unrounded.
	want.shm_segsz = 10000;
	want.shm_ctime = wide.shm_ctime;
	want.shm_cpid = s32(sys_getpid());
	check("segment_status_64_bytes", bytes_equal(&wide, &want, sizeof want));
	shmid_ds_old old;
	check_eq("segment_status_old", shmctl(id, IPC_STAT, &old), 0);
	shmid_ds_old want_old = {};
	want_old.shm_perm = {0x5a, 0, 0, 0, 0, 0640, u16(id / 32768), 0};
	want_old.shm_segsz = 10000;
	want_old.shm_ctime = wide.shm_ctime;
	want_old.shm_cpid = s32(sys_getpid());
	check("segment_status_old_bytes", bytes_equal(&old, &want_old, sizeof want_old));
	shminfo64 limits;
	(void)shmctl(0, IPC_INFO | IPC_64, &limits);
	const shminfo64 want_limits = {0xfeffffff, 1, 4096, 4096, 0xfeffffff, {0, 0, 0, 0}};
	check("segment_limits_64_bytes", bytes_equal(&limits, &want_limits, sizeof limits));
	shminfo_old limits_old;
	(void)shmctl(0, IPC_INFO, &limits_old);
	// The old record's fields are signed: the largest size is cut to 0x7fffffff, while the total
	// in pages passes through with its bits unchanged.
	const shminfo_old want_limits_old = {0x7fffffff, 1, 4096, 4096, s32(0xfeffffff)};
	check("segment_limits_old_bytes", bytes_equal(&limits_old, &want_limits_old, sizeof limits_old));
	(void)shmctl(id, IPC_RMID, nullptr);
}

void
shared_memory_lifetimes()
{
	const long before = shm_tot();
	const long id = shmget(0xfeed, 8192, IPC_CREAT | 0600);
	u32 at;
	(void)shmat(id, 0, 0, &at);
	auto *bytes = reinterpret_cast<volatile u8 *>(at);
	bytes[0] = 42;
	// Removal takes the key away at once, but the memory stays until the last detach. The id goes
	// on working for those who have it.
	check_eq("remove_while_attached", shmctl(id, IPC_RMID, nullptr), 0);
	check_eq("a_removed_segment_is_invisible_by_key", shmget(0xfeed, 8192, 0), -ENOENT);
	// The last byte of the second page, which nothing has touched before: a removed segment must
	// still supply new pages.
	bytes[8191] = 43;
	check("a_removed_segment_stays_usable", bytes[0] == 42 && bytes[8191] == 43);
	shmid64_ds ds;
	(void)shmctl(id, IPC_STAT | IPC_64, &ds);
	check("a_removed_segment_is_marked_and_private",
	      (ds.shm_perm.mode & SHM_DEST) && ds.shm_perm.key == IPC_PRIVATE);
	shared_segment = id;
	// The child inherits the attachment through fork, and it is dropped again when the child
	// exits.
	check_eq("fork_doubles_shm_nattch", child_result(in_child(nattch_in_child, 0)), 2);
	check_eq("the_child_exit_detaches", shm_nattch(id), 1);
	(void)shmdt(at);
	// EINVAL and not EIDRM, as the index is now empty.
	check_eq("the_last_detach_destroys_it", shmctl(id, IPC_STAT | IPC_64, &ds), -EINVAL);
	check_eq("its_pages_are_given_back", shm_tot(), before);

	// Not marked for removal, so it survives having no attachment between the child's detach and
	// the parent's attach.
	shared_segment = shmget(IPC_PRIVATE, 4096, 0600);
	check_eq("another_process_writes", child_result(in_child(write_pattern, 0)), 0);
	(void)shmat(shared_segment, 0, SHM_RDONLY, &at);
	bool same = true;
	for (int i = 0; i < 4096; i++)
		same &= reinterpret_cast<volatile u8 *>(at)[i] == u8(i * 7);
	check("data_written_by_one_process_is_read_by_another", same);
	(void)shmdt(at);

	check_eq("shm_lock_without_cap_ipc_lock_and_no_limit_is_eperm",
		 child_result(in_child(lock_as_user, 0)), -EPERM);
	check_eq("root_locks", shmctl(shared_segment, SHM_LOCK, nullptr), 0);
	(void)shmctl(shared_segment, IPC_STAT | IPC_64, &ds);
	check("a_locked_segment_shows_shm_locked", ds.shm_perm.mode & SHM_LOCKED);
	check_eq("root_unlocks", shmctl(shared_segment, SHM_UNLOCK, nullptr), 0);
	(void)shmctl(shared_segment, IPC_RMID, nullptr);

	// A dead creator's segment outlives it, until forced removal destroys orphans.
	check_eq("a_child_creates_a_segment", child_result(in_child(create_segment_and_exit, 0x0a1)), 0);
	const long orphan = shmget(0x0a1, 4096, 0);
	check("the_segment_outlives_its_creator", orphan >= 0);
	// Writing 1 also sweeps the segments that exist already: this one has no attachment and its
	// creator is dead. The expected result is the one byte written.
	check_eq("set_shm_rmid_forced", write_file(proc_file("sys/kernel/shm_rmid_forced"), "1"), 1);
	check_eq("forced_removal_destroys_the_orphan", shmget(0x0a1, 4096, 0), -ENOENT);
	// With the setting on, the segment goes when its creator exits. It is switched off again
	// afterwards.
	check_eq("a_child_creates_another", child_result(in_child(create_segment_and_exit, 0x0a2)), 0);
	check_eq("the_forced_creator_exit_destroys_it", shmget(0x0a2, 4096, 0), -ENOENT);
	(void)write_file(proc_file("sys/kernel/shm_rmid_forced"), "0");
}

// Tunables --------------------------------------------------------------------------------

long
msgmni_formula()
{
	// One 32nd of memory divided by the 16384 bytes of a full queue. With 65536 kB there are 16384
	// pages, a 32nd is 512 pages or 2097152 bytes, and that allows 128 queues. The result is held
	// between 16 and 32768.
	const long pages = meminfo_kb("MemTotal:") / 4;
	const long allowed = pages / 32 * 4096 / 16384;
	return allowed < 16 ? 16 : allowed > 32768 ? 32768 : allowed;
}

void
tunables()
{
	// The start-up value was computed before the boot memory was freed, so it may be lower
	// than one computed now.
	const long boot = proc_number("sys/kernel/msgmni");
	check("msgmni_at_most_the_formula_over_memtotal", boot >= 16 && boot <= msgmni_formula());
	check_eq("auto_msgmni_starts_on", proc_number("sys/kernel/auto_msgmni"), 1);
	(void)write_file(proc_file("sys/kernel/msgmni"), "100");
	check_eq("msgmni_takes_100", proc_number("sys/kernel/msgmni"), 100);
	// Setting the number by hand ends the automatic choice; writing 1 to auto_msgmni brings it
	// back and replaces the 100 at once.
	check_eq("writing_msgmni_turns_auto_off", proc_number("sys/kernel/auto_msgmni"), 0);
	(void)write_file(proc_file("sys/kernel/auto_msgmni"), "1");
	check_eq("auto_msgmni_1_recomputes_the_formula_over_memtotal",
		 proc_number("sys/kernel/msgmni"), msgmni_formula());
	check_eq("auto_msgmni_back_on", proc_number("sys/kernel/auto_msgmni"), 1);
	// In order: semaphores in a set, semaphores in all, operations in a call, sets.
	check_file_text("sem_reads_four_tab_separated_numbers", proc_file("sys/kernel/sem"),
			"250\t32000\t32\t128\n");
	check_file_text("shmmax_reads_back", proc_file("sys/kernel/shmmax"), "4278190079\n");
	check_eq("auto_msgmni_2_is_refused", write_file(proc_file("sys/kernel/auto_msgmni"), "2"),
		 -EINVAL);
}

// Sees what any earlier group left behind, as the counters are system-wide. It must run last, and
// nothing else may be using System V IPC meanwhile.
void
everything_released(long shmem_before)
{
	msginfo mi;
	(void)msgctl(0, MSG_INFO, &mi);
	// Here msgpool is the number of queues.
	check("no_queue_message_or_byte_left", mi.msgpool == 0 && mi.msgmap == 0 && mi.msgtql == 0);
	seminfo si;
	(void)semctl_ptr(0, 0, SEM_INFO, &si);
	// SEM_INFO puts the number of sets into semusz and the number of semaphores into semaem,
	// fields that hold limits under IPC_INFO.
	check("no_set_or_semaphore_left", si.semusz == 0 && si.semaem == 0);
	shm_info hi;
	(void)shmctl(0, SHM_INFO, &hi);
	check("no_segment_or_page_left", hi.used_ids == 0 && hi.shm_tot == 0);
	check_eq("shmem_is_back_where_it_started", meminfo_kb("Shmem:"), shmem_before);
}

} // namespace

int
main()
{
	// Must come first, since the Shmem figure is read through proc_dir, and that figure has to be
	// taken before any segment exists.
	proc_setup();
	const long shmem_before = meminfo_kb("Shmem:");
	identifiers();
	permissions();
	queue_capacity();
	queue_searches();
	queue_removal_and_capacity();
	queue_status_records();
	semaphore_groups();
	semaphore_undo_bound();
	semaphore_status_records();
	semaphore_undo_at_exit();
	shared_memory_sizes();
	shared_memory_status_records();
	shared_memory_lifetimes();
	tunables();
	everything_released(shmem_before);
	return check_summary();
}
