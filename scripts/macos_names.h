// Forced in front of a source file to stand for the macOS C library's names where they differ
// from glibc's: the system headers are read first, then the names macOS lacks (or spells
// differently) are taken away, so any use of them in the source file itself fails to compile.
#pragma once
// macOS names the stat record's times st_atimespec, st_mtimespec and st_ctimespec (and st_mtime
// is st_mtimespec.tv_sec there): the record is read under those names, and the Linux names go.
#define st_atim st_atimespec
#define st_mtim st_mtimespec
#define st_ctim st_ctimespec
#include <sys/stat.h>
#undef st_atim
#undef st_mtim
#undef st_ctim
#include <pthread.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <fcntl.h>
#include <spawn.h>
#ifdef __cplusplus
extern "C" {
#endif
// macOS: a thread names only itself.
int macos_pthread_setname_np(const char* name);
// macOS <sys/random.h> declares getentropy only.
#ifdef __cplusplus
}
#endif
#define pthread_setname_np macos_pthread_setname_np
#define getrandom getrandom_not_declared_on_macos
// macOS struct stat: st_atimespec / st_mtimespec / st_ctimespec, no st_mtim.
#define st_mtim st_mtim_not_a_member_on_macos
#define st_atim st_atim_not_a_member_on_macos
#define st_ctim st_ctim_not_a_member_on_macos
// Linux-only socket and descriptor names.
#undef SOCK_CLOEXEC
#define SOCK_CLOEXEC SOCK_CLOEXEC_not_on_macos
#undef SOCK_NONBLOCK
#define SOCK_NONBLOCK SOCK_NONBLOCK_not_on_macos
#undef MSG_NOSIGNAL
#define MSG_NOSIGNAL MSG_NOSIGNAL_not_on_macos
#define accept4 accept4_not_on_macos
#define pipe2 pipe2_not_on_macos
#define dup3 dup3_not_on_macos
#undef O_PATH
#define O_PATH O_PATH_not_on_macos
#undef O_TMPFILE
#define O_TMPFILE O_TMPFILE_not_on_macos
#define posix_spawn_file_actions_addclosefrom_np addclosefrom_np_not_on_macos
#define memrchr memrchr_not_on_macos
#define strchrnul strchrnul_not_on_macos
#define malloc_usable_size malloc_usable_size_not_on_macos
#define malloc_trim malloc_trim_not_on_macos
#define sched_getcpu sched_getcpu_not_on_macos
#define pthread_getattr_np pthread_getattr_np_not_on_macos
#undef CLOCK_BOOTTIME
#define CLOCK_BOOTTIME CLOCK_BOOTTIME_not_on_macos
