// A user's disk quota for tests, on a machine whose kernel keeps none:
// preloaded into a program (LD_PRELOAD), this library makes the writes that
// would take the files under one folder past a budget of bytes fail with
// EDQUOT, as the kernel fails the writes of a user past the quota. Every
// process that inherits the preload (a program and the programs it starts,
// perl included) shares the quota, as processes of one user share theirs.
//
// OLV_DISK_QUOTA_FILE names a file holding one line "<bytes> <folder>" (an
// absolute folder): the budget and the folder it applies to. The file is
// read at every write into a regular file, so a test may set, change or
// remove the quota while the processes run. Without the variable or a
// readable line, and for files outside the folder, every call is passed on
// unchanged.
//
// The line "<bytes> write-back <folder>" sets the same quota on a file
// system that cannot allocate ahead and learns of the quota only as the
// page cache is written back (NFS before version 4.2, FUSE): every write
// succeeds; fallocate fails with EOPNOTSUPP, and posix_fallocate writes a
// zero byte into each block as glibc does where fallocate is missing; an
// fsync or fdatasync of a file under the folder, and the close of one open
// for writing, fail with the quota's error (the close still closes) while the folder's
// files, with the file itself where it has no name, are past the budget.
//
// The word "full " before the folder (after "write-back " where both are
// given) makes the error ENOSPC, as a full file system gives it, in place of
// EDQUOT.
//
// The bytes in use are the sizes of the regular files directly in the
// folder, as they are when the write comes; a write is charged what it adds
// beyond its file's end (overwriting takes no room), and fails whole where
// that passes the budget (the kernel writes the part that fits and fails
// the next write; writers meet EDQUOT either way). The size a file given
// no name or removed while open (O_TMPFILE, unlink) reaches counts for its
// own writes only.
//
// Calls caught: write, pwrite, pwrite64, writev, pwritev, pwritev64,
// fallocate, fallocate64, posix_fallocate, posix_fallocate64 and, for the
// quota learned at write-back, fsync, fdatasync and close. stdio's
// buffered writes go through glibc's own calls and are not caught; the files
// they make count all the same.

#define _GNU_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

// The control file's path, read once as the library is loaded (the
// environment may change later on other threads).
static char control_path[PATH_MAX];

__attribute__((constructor)) static void read_control_path(void)
{
    const char* named = getenv("OLV_DISK_QUOTA_FILE");
    if (named != NULL && strlen(named) < sizeof control_path) {
        strcpy(control_path, named);
    }
}

struct quota
{
    long long budget;
    // 1: the quota is learned as the page cache is written back.
    int at_write_back;
    // The error a write past the budget meets: EDQUOT, or ENOSPC.
    int error;
    char folder[PATH_MAX];
};

// libc's close, for the stand-in's own files.
static int real_close(int fd)
{
    static __typeof__(close)* next_close;
    if (next_close == NULL) {
        next_close = (__typeof__(close)*)dlsym(RTLD_NEXT, "close");
    }
    return next_close(fd);
}

// The quota in force: 1 with q filled in, 0 when there is none.
static int parse_quota(struct quota* q)
{
    if (control_path[0] == '\0') {
        return 0;
    }
    const int fd = open(control_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[PATH_MAX + 32];
    const ssize_t n = read(fd, text, sizeof text - 1);
    real_close(fd);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    char* end = NULL;
    errno = 0;
    const long long budget = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != ' ' || budget < 0) {
        return 0;
    }
    const char* folder = end + 1;
    static const char write_back[] = "write-back ";
    q->at_write_back = strncmp(folder, write_back, sizeof write_back - 1) == 0;
    if (q->at_write_back) {
        folder += sizeof write_back - 1;
    }
    static const char full[] = "full ";
    q->error = strncmp(folder, full, sizeof full - 1) == 0 ? ENOSPC : EDQUOT;
    if (q->error == ENOSPC) {
        folder += sizeof full - 1;
    }
    size_t length = strcspn(folder, "\n");
    while (length > 1 && folder[length - 1] == '/') {
        --length;
    }
    if (length == 0 || folder[0] != '/' || length >= sizeof q->folder) {
        return 0;
    }
    memcpy(q->folder, folder, length);
    q->folder[length] = '\0';
    q->budget = budget;
    return 1;
}

// The same, leaving errno as it was: the stand-in's own calls never change
// the error a caught call reports.
static int read_quota(struct quota* q)
{
    const int saved = errno;
    const int found = parse_quota(q);
    errno = saved;
    return found;
}

// Whether the open file fd is under folder (by the path the system keeps
// for it, " (deleted)" and all).
static int under_folder(int fd, const char* folder)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) {
        return 0;
    }
    path[n] = '\0';
    const size_t length = strlen(folder);
    return strncmp(path, folder, length) == 0 && path[length] == '/';
}

// The sizes of the regular files directly in folder.
static long long bytes_in_use(const char* folder)
{
    DIR* dir = opendir(folder);
    if (dir == NULL) {
        return 0;
    }
    long long total = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            total += (long long)info.st_size;
        }
    }
    closedir(dir);
    return total;
}

// The quota's error (EDQUOT, or ENOSPC) when writing count bytes into fd at
// offset (-1: where a write lands) would pass the quota, else 0.
static int quota_error(int fd, long long offset, long long count)
{
    if (count <= 0) {
        return 0;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    struct quota q;
    if (!read_quota(&q) || q.at_write_back || !under_folder(fd, q.folder)) {
        return 0;
    }
    if (offset < 0) {
        const int flags = fcntl(fd, F_GETFL);
        offset = flags >= 0 && (flags & O_APPEND) != 0 ? (long long)info.st_size : (long long)lseek(fd, 0, SEEK_CUR);
        if (offset < 0) {
            return 0;
        }
    }
    const long long end = offset + count;
    const long long growth = end > (long long)info.st_size ? end - (long long)info.st_size : 0;
    if (growth > 0 && bytes_in_use(q.folder) + growth > q.budget) {
        return q.error;
    }
    return 0;
}

// Under a quota learned at write-back, the quota in q when fd is a regular
// file under its folder (1), else 0.
static int write_back_quota(int fd, struct stat* info, struct quota* q)
{
    return fstat(fd, info) == 0 && S_ISREG(info->st_mode) && read_quota(q) && q->at_write_back &&
           under_folder(fd, q->folder);
}

// The quota's error when writing back fd's file finds the folder past a
// quota learned at write-back, else 0; errno stays as it was.
static int write_back_error(int fd)
{
    const int saved = errno;
    struct stat info;
    struct quota q;
    int error = 0;
    if (write_back_quota(fd, &info, &q)) {
        // A file without a name is in no listing of the folder.
        const long long own = info.st_nlink == 0 ? (long long)info.st_size : 0;
        error = bytes_in_use(q.folder) + own > q.budget ? q.error : 0;
    }
    errno = saved;
    return error;
}

static long long vector_bytes(const struct iovec* vector, int count)
{
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        total += (long long)vector[i].iov_len;
    }
    return total;
}

// The next definition of a call (libc's, or a sanitizer's in front of it).
#define NEXT(name)                                                  \
    static __typeof__(name)* next_##name;                           \
    if (next_##name == NULL) {                                      \
        next_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name);   \
    }

EXPORTED ssize_t write(int fd, const void* buffer, size_t count)
{
    NEXT(write);
    const int error = quota_error(fd, -1, (long long)count);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_write(fd, buffer, count);
}

EXPORTED ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    NEXT(pwrite);
    const int error = quota_error(fd, (long long)offset, (long long)count);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_pwrite(fd, buffer, count, offset);
}

EXPORTED ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset)
{
    NEXT(pwrite64);
    const int error = quota_error(fd, (long long)offset, (long long)count);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_pwrite64(fd, buffer, count, offset);
}

EXPORTED ssize_t writev(int fd, const struct iovec* vector, int count)
{
    NEXT(writev);
    const int error = quota_error(fd, -1, vector_bytes(vector, count));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_writev(fd, vector, count);
}

EXPORTED ssize_t pwritev(int fd, const struct iovec* vector, int count, off_t offset)
{
    NEXT(pwritev);
    const int error = quota_error(fd, (long long)offset, vector_bytes(vector, count));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_pwritev(fd, vector, count, offset);
}

EXPORTED ssize_t pwritev64(int fd, const struct iovec* vector, int count, off64_t offset)
{
    NEXT(pwritev64);
    const int error = quota_error(fd, (long long)offset, vector_bytes(vector, count));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_pwritev64(fd, vector, count, offset);
}

// Punching a hole frees room; every other mode may take some. A file
// system that learns of the quota at write-back has no fallocate.
static int allocation_error(int fd, int mode, long long offset, long long length)
{
    struct stat info;
    struct quota q;
    if (write_back_quota(fd, &info, &q)) {
        return EOPNOTSUPP;
    }
    return (mode & FALLOC_FL_PUNCH_HOLE) != 0 ? 0 : quota_error(fd, offset, length);
}

// posix_fallocate where fallocate is missing, as glibc makes it: a zero byte
// written into every block of the range that lies beyond the file's end, and
// at the range's last byte. 1 with *error set where fd is such a file.
static int emulated_allocation(int fd, long long offset, long long length, int* error)
{
    struct stat info;
    struct quota q;
    if (!write_back_quota(fd, &info, &q)) {
        return 0;
    }
    NEXT(pwrite);
    *error = 0;
    const long long block = info.st_blksize > 0 ? (long long)info.st_blksize : 4096;
    const long long end = offset + length;
    for (long long at = offset; at < end; at = (at / block + 1) * block) {
        const long long last = at + block < end ? at : end - 1;
        if (last >= (long long)info.st_size && next_pwrite(fd, "", 1, (off_t)last) != 1) {
            *error = errno;
            break;
        }
    }
    return 1;
}

EXPORTED int fallocate(int fd, int mode, off_t offset, off_t length)
{
    NEXT(fallocate);
    const int error = allocation_error(fd, mode, (long long)offset, (long long)length);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_fallocate(fd, mode, offset, length);
}

EXPORTED int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    NEXT(fallocate64);
    const int error = allocation_error(fd, mode, (long long)offset, (long long)length);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_fallocate64(fd, mode, offset, length);
}

// posix_fallocate gives its error as its result and leaves errno alone.
EXPORTED int posix_fallocate(int fd, off_t offset, off_t length)
{
    NEXT(posix_fallocate);
    const int saved = errno;
    int error = 0;
    if (emulated_allocation(fd, (long long)offset, (long long)length, &error)) {
        errno = saved;
        return error;
    }
    error = quota_error(fd, (long long)offset, (long long)length);
    return error != 0 ? error : next_posix_fallocate(fd, offset, length);
}

EXPORTED int posix_fallocate64(int fd, off64_t offset, off64_t length)
{
    NEXT(posix_fallocate64);
    const int saved = errno;
    int error = 0;
    if (emulated_allocation(fd, (long long)offset, (long long)length, &error)) {
        errno = saved;
        return error;
    }
    error = quota_error(fd, (long long)offset, (long long)length);
    return error != 0 ? error : next_posix_fallocate64(fd, offset, length);
}

EXPORTED int fsync(int fd)
{
    NEXT(fsync);
    const int error = write_back_error(fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_fsync(fd);
}

EXPORTED int fdatasync(int fd)
{
    NEXT(fdatasync);
    const int error = write_back_error(fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return next_fdatasync(fd);
}

// The close of a file open for writing writes back what it holds; the
// descriptor is closed whatever the outcome, as the kernel closes it.
EXPORTED int close(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    const int error = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? write_back_error(fd) : 0;
    const int closed = real_close(fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return closed;
}
