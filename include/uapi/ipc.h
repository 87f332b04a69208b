// System V IPC as o32 user space sees it: the ipc(2) call numbers, the key and flag bits,
// the control commands, and the permission, status, limit and usage records of message
// queues, semaphore sets and shared-memory segments in both layouts (the 64-bit one chosen
// by IPC_64 in the command, and the old one).
#pragma once

#include <kernel/types.h>

namespace kernel {

// ipc(2): the call is the low 16 bits of the first argument, a version the high 16.
constexpr u32 IPCCALL_SEMOP = 1;
constexpr u32 IPCCALL_SEMGET = 2;
constexpr u32 IPCCALL_SEMCTL = 3;
constexpr u32 IPCCALL_SEMTIMEDOP = 4;
constexpr u32 IPCCALL_MSGSND = 11;
constexpr u32 IPCCALL_MSGRCV = 12;
constexpr u32 IPCCALL_MSGGET = 13;
constexpr u32 IPCCALL_MSGCTL = 14;
constexpr u32 IPCCALL_SHMAT = 21;
constexpr u32 IPCCALL_SHMDT = 22;
constexpr u32 IPCCALL_SHMGET = 23;
constexpr u32 IPCCALL_SHMCTL = 24;

constexpr s32 IPC_PRIVATE = 0;

// Flags of the get calls and the operations.
constexpr u32 IPC_CREAT = 0x200;
constexpr u32 IPC_EXCL = 0x400;
constexpr u32 IPC_NOWAIT = 0x800;

// Commands shared by the three control calls; IPC_64 selects the 64-bit layouts.
constexpr int IPC_RMID = 0;
constexpr int IPC_SET = 1;
constexpr int IPC_STAT = 2;
constexpr int IPC_INFO = 3;
constexpr int IPC_64 = 0x100;

// Message queues.
constexpr int MSG_STAT = 11;
constexpr int MSG_INFO = 12;
constexpr u32 MSG_NOERROR = 0x1000;
constexpr u32 MSG_EXCEPT = 0x2000;
constexpr u32 MSG_COPY = 0x4000;

// Semaphores.
constexpr int GETPID = 11;
constexpr int GETVAL = 12;
constexpr int GETALL = 13;
constexpr int GETNCNT = 14;
constexpr int GETZCNT = 15;
constexpr int SETVAL = 16;
constexpr int SETALL = 17;
constexpr int SEM_STAT = 18;
constexpr int SEM_INFO = 19;
constexpr u32 SEM_UNDO = 0x1000;
constexpr int SEMVMX = 32767;

// Shared memory.
constexpr int SHM_LOCK = 11;
constexpr int SHM_UNLOCK = 12;
constexpr int SHM_STAT = 13;
constexpr int SHM_INFO = 14;
constexpr u32 SHM_HUGETLB = 0x800;
constexpr u32 SHM_NORESERVE = 0x1000;
constexpr u32 SHM_RDONLY = 0x1000;
constexpr u32 SHM_RND = 0x2000;
constexpr u32 SHM_REMAP = 0x4000;
constexpr u32 SHM_EXEC = 0x8000;
constexpr u32 SHMLBA = 0x40000;
// Mode bits a segment reports above 0777.
constexpr u32 SHM_DEST = 0x200;
constexpr u32 SHM_LOCKED = 0x400;

// The owner record, 64-bit layout.
struct ipc64_perm {
	s32 key;
	u32 uid, gid, cuid, cgid;
	u32 mode;
	u16 seq;
	u16 pad;
	u32 reserved[2];
};
static_assert(sizeof(ipc64_perm) == 36);
static_assert(__builtin_offsetof(ipc64_perm, mode) == 20);
static_assert(__builtin_offsetof(ipc64_perm, seq) == 24);

// The owner record, old layout.
struct ipc_perm_old {
	s32 key;
	u32 uid, gid, cuid, cgid;
	u32 mode;
	u16 seq;
	u16 pad;
};
static_assert(sizeof(ipc_perm_old) == 28);

// The message buffer of msgsnd and msgrcv: the type, then the text.
struct msgbuf_head {
	s32 mtype;
};
static_assert(sizeof(msgbuf_head) == 4);

// msgrcv's record of the old ipc(2) version: buffer and type.
struct ipc_kludge {
	u32 msgp;
	s32 msgtyp;
};
static_assert(sizeof(ipc_kludge) == 8);

struct msqid64_ds {
	ipc64_perm msg_perm;
	u32 msg_stime, unused1;
	u32 msg_rtime, unused2;
	u32 msg_ctime, unused3;
	u32 msg_cbytes;
	u32 msg_qnum;
	u32 msg_qbytes;
	s32 msg_lspid;
	s32 msg_lrpid;
	u32 unused4, unused5;
};
static_assert(sizeof(msqid64_ds) == 88);
static_assert(__builtin_offsetof(msqid64_ds, msg_stime) == 36);
static_assert(__builtin_offsetof(msqid64_ds, msg_cbytes) == 60);
static_assert(__builtin_offsetof(msqid64_ds, msg_qbytes) == 68);
static_assert(__builtin_offsetof(msqid64_ds, msg_lrpid) == 76);

struct msqid_ds_old {
	ipc_perm_old msg_perm;
	u32 msg_first, msg_last;
	u32 msg_stime, msg_rtime, msg_ctime;
	u32 msg_lcbytes, msg_lqbytes;
	u16 msg_cbytes, msg_qnum, msg_qbytes;
	u16 pad;
	s32 msg_lspid, msg_lrpid;
};
static_assert(sizeof(msqid_ds_old) == 72);
static_assert(__builtin_offsetof(msqid_ds_old, msg_stime) == 36);
static_assert(__builtin_offsetof(msqid_ds_old, msg_cbytes) == 56);
static_assert(__builtin_offsetof(msqid_ds_old, msg_lspid) == 64);

struct msginfo {
	s32 msgpool, msgmap, msgmax, msgmnb, msgmni, msgssz, msgtql;
	u16 msgseg;
	u16 pad;
};
static_assert(sizeof(msginfo) == 32);
static_assert(__builtin_offsetof(msginfo, msgseg) == 28);

// One semaphore operation.
struct sembuf {
	u16 sem_num;
	s16 sem_op;
	s16 sem_flg;
};
static_assert(sizeof(sembuf) == 6);

struct semid64_ds {
	ipc64_perm sem_perm;
	u32 sem_otime;
	u32 sem_ctime;
	u32 sem_nsems;
	u32 unused1, unused2;
};
static_assert(sizeof(semid64_ds) == 56);
static_assert(__builtin_offsetof(semid64_ds, sem_nsems) == 44);

struct semid_ds_old {
	ipc_perm_old sem_perm;
	u32 sem_otime;
	u32 sem_ctime;
	u32 sem_base, sem_pending, sem_pending_last, undo;
	u16 sem_nsems;
	u16 pad;
};
static_assert(sizeof(semid_ds_old) == 56);
static_assert(__builtin_offsetof(semid_ds_old, sem_nsems) == 52);

struct seminfo {
	s32 semmap, semmni, semmns, semmnu, semmsl, semopm, semume, semusz, semvmx, semaem;
};
static_assert(sizeof(seminfo) == 40);

struct shmid64_ds {
	ipc64_perm shm_perm;
	u32 shm_segsz;
	u32 shm_atime, shm_dtime, shm_ctime;
	s32 shm_cpid, shm_lpid;
	u32 shm_nattch;
	u32 unused1, unused2;
};
static_assert(sizeof(shmid64_ds) == 72);
static_assert(__builtin_offsetof(shmid64_ds, shm_segsz) == 36);
static_assert(__builtin_offsetof(shmid64_ds, shm_nattch) == 60);

struct shmid_ds_old {
	ipc_perm_old shm_perm;
	s32 shm_segsz;
	u32 shm_atime, shm_dtime, shm_ctime;
	s32 shm_cpid, shm_lpid;
	u16 shm_nattch;
	u16 unused;
	u32 unused2, unused3;
};
static_assert(sizeof(shmid_ds_old) == 64);
static_assert(__builtin_offsetof(shmid_ds_old, shm_nattch) == 52);

struct shminfo64 {
	u32 shmmax, shmmin, shmmni, shmseg, shmall;
	u32 unused[4];
};
static_assert(sizeof(shminfo64) == 36);

struct shminfo_old {
	s32 shmmax, shmmin, shmmni, shmseg, shmall;
};
static_assert(sizeof(shminfo_old) == 20);

struct shm_info {
	s32 used_ids;
	u32 shm_tot, shm_rss, shm_swp, swap_attempts, swap_successes;
};
static_assert(sizeof(shm_info) == 24);

} // namespace kernel
