// The kernel floor of the agent's periodic refreshes: for each refreshed group, a pass that makes
// the kernel reads one refresh of that group must make (files, rtnetlink dumps, statvfs calls,
// commands) and nothing else. Contents are parsed only as far as they name the next read, and
// every read goes into a buffer reused from pass to pass. A group's refresh can cost no less.
//
//   quarvel-kernel-floor [-n PASSES] [-i MILLIS] [GROUP...]
//
// GROUP: interfaces, network, storage, hrSystem, runningSoftware (default: all). Prints per row
// the items of the last pass and the median CPU time (user and system, spawned commands
// included) and wall time per pass over PASSES passes (default 21) after one warm-up pass. With
// -i the passes are MILLIS apart, as the agent's refreshes are an interval apart: each starts with
// the caches as the rest of the machine left them, not as the previous pass did. A
// group's refresh is the sum of its rows: the network sections, and the commands beside the
// files, run as separate collections in the agent. The floor runs a group's commands one after
// the other, where the agent runs them side by side: the same CPU time, a longer wall time.

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Whole files land here: the agent's limit for a /proc/net or mountinfo file.
static char file_buffer[8 << 20];
// A sysfs attribute or a process's stat, statm or command line, in one read.
static char small_buffer[4096 + 1];
// Netlink answers: the kernel sends at most 32 KiB per datagram.
static char dump_buffer[64 << 10] __attribute__((aligned(NLMSG_ALIGNTO)));

// The bytes of the file `path` under `dir`, read to its end; with `lines`, its line count.
// Returns -1 when it cannot be opened. A file past the buffer wraps around (its content is not
// needed then).
static long read_file(int dir, const char* path, size_t* lines) {
    const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    long total = 0;
    size_t at = 0;
    ssize_t got;
    while ((got = read(fd, file_buffer + at, sizeof file_buffer - at)) > 0) {
        const char* const end = file_buffer + at + got;
        for (const char* line = file_buffer + at; lines != NULL && line < end; ++line) {
            line = memchr(line, '\n', (size_t)(end - line));
            if (line == NULL) {
                break;
            }
            ++*lines;
        }
        total += got;
        at = (at + (size_t)got) % sizeof file_buffer;
    }
    close(fd);
    return total;
}

// A small file in one read into `small_buffer`, NUL-terminated: its length, or -1.
static ssize_t read_small(int dir, const char* path) {
    const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const ssize_t got = read(fd, small_buffer, sizeof small_buffer - 1);
    close(fd);
    small_buffer[got > 0 ? got : 0] = '\0';
    return got;
}

// Runs `argv` with its output into a pipe, reads the output to its end and reaps it.
static void run_command(char* const argv[]) {
    static char* const environment[] = {"LC_ALL=C", "LANG=C", NULL};
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    pid_t pid;
    const int started = posix_spawn(&pid, argv[0], &actions, NULL, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    while (read(output[0], small_buffer, sizeof small_buffer) > 0) {
    }
    close(output[0]);
    if (started == 0) {
        waitpid(pid, NULL, 0);
    }
}

static int netlink_open(void) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    const struct sockaddr_nl local = {.nl_family = AF_NETLINK};
    if (fd >= 0 && bind(fd, (const struct sockaddr*)&local, sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Dumps `type` (RTM_GETLINK or RTM_GETADDR) of every family to its end, handing each message to
// `each` when given; returns the number of messages.
static size_t netlink_dump(int fd, int type, void (*each)(const struct nlmsghdr*)) {
    struct {
        struct nlmsghdr header;
        struct ifinfomsg family; // an ifaddrmsg starts alike and is shorter
    } request = {.header = {.nlmsg_type = (uint16_t)type,
                            .nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP,
                            .nlmsg_seq = 1}};
    request.header.nlmsg_len =
        NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(struct ifinfomsg) : sizeof(struct ifaddrmsg));
    if (fd < 0 || send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        return 0;
    }
    size_t count = 0;
    for (;;) {
        ssize_t got = recv(fd, dump_buffer, sizeof dump_buffer, 0);
        if (got <= 0) {
            return count;
        }
        for (const struct nlmsghdr* message = (const struct nlmsghdr*)dump_buffer;
             NLMSG_OK(message, got); message = NLMSG_NEXT(message, got)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                return count;
            }
            ++count;
            if (each != NULL) {
                each(message);
            }
        }
    }
}

// interfaces: one link dump; per interface its speed and received multicast packets from sysfs.
// What cannot change while an interface exists (its kind, its device link) is read once per
// interface, not per refresh, and so is not part of the floor.
static int net_class = -1;

static void read_interface_files(const struct nlmsghdr* message) {
    const struct ifinfomsg* link = NLMSG_DATA(message);
    int size = (int)IFLA_PAYLOAD(message);
    for (const struct rtattr* attribute = IFLA_RTA(link); RTA_OK(attribute, size);
         attribute = RTA_NEXT(attribute, size)) {
        if (attribute->rta_type == IFLA_IFNAME) {
            char path[64];
            snprintf(path, sizeof path, "%s/speed", (const char*)RTA_DATA(attribute));
            read_small(net_class, path);
            snprintf(path, sizeof path, "%s/statistics/multicast",
                     (const char*)RTA_DATA(attribute));
            read_small(net_class, path);
        }
    }
}

static size_t interfaces_pass(void) {
    net_class = open("/sys/class/net", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = netlink_open();
    const size_t links = netlink_dump(fd, RTM_GETLINK, read_interface_files);
    close(fd);
    close(net_class);
    return links;
}

// network: each section reads /proc/net/snmp for its counters. The ip section lists the
// interfaces with their addresses (one link dump, one address dump) and reads the routes and the
// ARP cache; the tcp and udp sections read their IPv4 and IPv6 socket tables.
static size_t table_rows(const char* const files[]) {
    size_t rows = 0;
    for (const char* const* file = files; *file != NULL; ++file) {
        size_t lines = 0;
        if (read_file(AT_FDCWD, *file, &lines) >= 0 && lines > 0) {
            rows += lines - 1; // the header
        }
    }
    return rows;
}

static size_t network_ip_pass(void) {
    const int fd = netlink_open();
    netlink_dump(fd, RTM_GETLINK, NULL);
    netlink_dump(fd, RTM_GETADDR, NULL);
    close(fd);
    read_file(AT_FDCWD, "/proc/net/snmp", NULL);
    static const char* const files[] = {"/proc/net/route", "/proc/net/arp", NULL};
    return table_rows(files);
}

static size_t network_tcp_pass(void) {
    read_file(AT_FDCWD, "/proc/net/snmp", NULL);
    static const char* const files[] = {"/proc/net/tcp", "/proc/net/tcp6", NULL};
    return table_rows(files);
}

static size_t network_udp_pass(void) {
    read_file(AT_FDCWD, "/proc/net/snmp", NULL);
    static const char* const files[] = {"/proc/net/udp", "/proc/net/udp6", NULL};
    return table_rows(files);
}

// storage (and processors): memory and swap, the mounted file systems from mountinfo with
// statvfs on each one that holds data (not pseudo, network or FUSE file systems, nothing under
// /proc or /sys), the processors' times from /proc/stat, and the block devices with their size
// and either their partition number and parent disk or their state and flags.
static int is_data_file_system(const char* type, const char* source, const char* mount_point) {
    static const char* const skipped[] = {
        "rootfs",     "sysfs",  "proc",        "cgroup",  "cgroup2", "pstore",     "squashfs",
        "rpc_pipefs", "devpts", "mqueue",      "debugfs", "tracefs", "securityfs", "hugetlbfs",
        "configfs",   "autofs", "binfmt_misc", "bpf",     "nsfs",    "fusectl",    "map",
        "9p",         "afs",    "afp",         "nfs",     "cifs",    "nfs4",       "afpfs",
        "ncpfs",      "smbfs",  "sshfs",       "webdav",  NULL};
    for (const char* const* name = skipped; *name != NULL; ++name) {
        if (strcmp(type, *name) == 0) {
            return 0;
        }
    }
    const int under_proc =
        strncmp(mount_point, "/proc", 5) == 0 && (mount_point[5] == '\0' || mount_point[5] == '/');
    const int under_sys =
        strncmp(mount_point, "/sys", 4) == 0 && (mount_point[4] == '\0' || mount_point[4] == '/');
    return strncmp(type, "fuse.", 5) != 0 && strncmp(source, "sunrpc", 6) != 0 && !under_proc &&
           !under_sys;
}

// A mountinfo field with its octal escapes ("\040" for a blank) decoded, into `out`.
static void decode_field(const char* field, char* out, size_t capacity) {
    size_t length = 0;
    for (; *field != '\0' && length + 1 < capacity; ++field) {
        if (field[0] == '\\' && field[1] != '\0' && field[2] != '\0' && field[3] != '\0') {
            out[length++] =
                (char)(((field[1] - '0') << 6) | ((field[2] - '0') << 3) | (field[3] - '0'));
            field += 3;
        } else {
            out[length++] = *field;
        }
    }
    out[length] = '\0';
}

static size_t size_mounts(void) {
    const long size = read_file(AT_FDCWD, "/proc/self/mountinfo", NULL);
    size_t sized = 0;
    char* line = file_buffer;
    const char* end = file_buffer + (size > 0 ? size : 0);
    while (line < end) {
        char* next = memchr(line, '\n', (size_t)(end - line));
        next = next != NULL ? next : (char*)end;
        *next = '\0';
        // "id parent major:minor root mount-point options [optional...] - type source ..."
        char* fields[5];
        char* cursor = line;
        for (int i = 0; i < 5; ++i) {
            fields[i] = strsep(&cursor, " ");
        }
        char* tail = cursor != NULL ? strstr(cursor, " - ") : NULL;
        if (fields[4] != NULL && tail != NULL) {
            tail += 3;
            const char* type = strsep(&tail, " ");
            const char* source = tail != NULL ? strsep(&tail, " ") : "";
            char mount_point[4096];
            decode_field(fields[4], mount_point, sizeof mount_point);
            struct statvfs stats;
            if (is_data_file_system(type, source, mount_point) &&
                statvfs(mount_point, &stats) == 0) {
                ++sized;
            }
        }
        line = next + 1;
    }
    return sized;
}

static void read_block_devices(void) {
    DIR* listing = opendir("/sys/class/block");
    if (listing == NULL) {
        return;
    }
    const int block = dirfd(listing);
    const struct dirent* entry;
    char path[512];
    while ((entry = readdir(listing)) != NULL) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        snprintf(path, sizeof path, "%s/partition", entry->d_name);
        const int partition = read_small(block, path) > 0;
        snprintf(path, sizeof path, "%s/size", entry->d_name);
        const ssize_t size = read_small(block, path);
        if (partition) {
            readlinkat(block, entry->d_name, small_buffer, sizeof small_buffer);
        } else if (size > 0 && strcmp(small_buffer, "0\n") != 0) {
            static const char* const files[] = {"device/state", "ro", "removable"};
            for (size_t i = 0; i < sizeof files / sizeof *files; ++i) {
                snprintf(path, sizeof path, "%s/%s", entry->d_name, files[i]);
                read_small(block, path);
            }
        }
    }
    closedir(listing);
}

static size_t storage_pass(void) {
    const size_t sized = size_mounts();
    read_file(AT_FDCWD, "/proc/meminfo", NULL);
    read_file(AT_FDCWD, "/proc/stat", NULL);
    read_block_devices();
    return sized;
}

// hrSystem: the process count (a listing of /proc), the kernel command line and thread limit;
// and its two commands, the date and the logged-in users.
static size_t count_processes(void) {
    DIR* listing = opendir("/proc");
    size_t count = 0;
    const struct dirent* entry;
    while (listing != NULL && (entry = readdir(listing)) != NULL) {
        count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
    }
    if (listing != NULL) {
        closedir(listing);
    }
    return count;
}

static size_t host_system_files_pass(void) {
    const size_t processes = count_processes();
    read_file(AT_FDCWD, "/proc/cmdline", NULL);
    read_file(AT_FDCWD, "/proc/sys/kernel/threads-max", NULL);
    return processes;
}

static size_t host_system_commands_pass(void) {
    run_command((char* const[]){"/bin/date", "+%Y-%m-%dT%H:%M:%S%z", NULL});
    run_command((char* const[]){"/usr/bin/who", NULL});
    return 2;
}

// runningSoftware: per process its stat (state, times, flags) and statm (resident memory); its
// executable and command line once per process life, told by the start time in stat. And the
// clock-tick rate from getconf.
static uint64_t* start_times; // by process id: 1 + the start time last seen, 0 for none
static long pid_max;

// The start time of a stat line: the 20th field after the command name's last ")".
static uint64_t start_time(const char* stat, ssize_t size) {
    const char* field = memrchr(stat, ')', (size_t)(size > 0 ? size : 0));
    for (int i = 0; field != NULL && i < 20; ++i) {
        field = strchr(field + 1, ' ');
    }
    return field != NULL ? strtoull(field + 1, NULL, 10) : 0;
}

static size_t running_software_pass(void) {
    DIR* listing = opendir("/proc");
    if (listing == NULL) {
        return 0;
    }
    const int proc = dirfd(listing);
    size_t processes = 0;
    const struct dirent* entry;
    char path[64];
    while ((entry = readdir(listing)) != NULL) {
        const long pid = atol(entry->d_name);
        if (pid < 1 || pid > pid_max) {
            continue;
        }
        snprintf(path, sizeof path, "%ld/stat", pid);
        const ssize_t size = read_small(proc, path);
        if (size <= 0) {
            continue;
        }
        ++processes;
        const uint64_t seen = 1 + start_time(small_buffer, size);
        if (start_times[pid] != seen) {
            start_times[pid] = seen;
            snprintf(path, sizeof path, "%ld/exe", pid);
            readlinkat(proc, path, small_buffer, sizeof small_buffer);
            snprintf(path, sizeof path, "%ld/cmdline", pid);
            read_small(proc, path);
        }
        snprintf(path, sizeof path, "%ld/statm", pid);
        read_small(proc, path);
    }
    closedir(listing);
    return processes;
}

static size_t running_software_getconf_pass(void) {
    run_command((char* const[]){"/usr/bin/getconf", "CLK_TCK", NULL});
    return 1;
}

struct row {
    const char* group;
    const char* name;
    const char* items;
    size_t (*pass)(void);
};

static const struct row rows[] = {
    {"interfaces", "interfaces", "interfaces", interfaces_pass},
    {"network", "network ip", "routes+arp", network_ip_pass},
    {"network", "network tcp", "connections", network_tcp_pass},
    {"network", "network udp", "endpoints", network_udp_pass},
    {"storage", "storage", "mounts sized", storage_pass},
    {"hrSystem", "hrSystem files", "processes", host_system_files_pass},
    {"hrSystem", "hrSystem commands", "commands", host_system_commands_pass},
    {"runningSoftware", "runningSoftware processes", "processes", running_software_pass},
    {"runningSoftware", "runningSoftware getconf", "commands", running_software_getconf_pass},
};

static double seconds(struct timespec time) {
    return (double)time.tv_sec + (double)time.tv_nsec / 1e9;
}

// CPU time of this process and of the commands it has reaped.
static double cpu_seconds(void) {
    struct timespec self;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
    struct rusage children;
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self) + (double)children.ru_utime.tv_sec + (double)children.ru_stime.tv_sec +
           (double)(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
}

static double wall_seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return seconds(now);
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, by_value);
    return count % 2 != 0 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

static int selected(const char* group, int argc, char** argv) {
    if (optind == argc) {
        return 1;
    }
    for (int i = optind; i < argc; ++i) {
        if (strcmp(argv[i], group) == 0) {
            return 1;
        }
    }
    return 0;
}

static int is_group(const char* name) {
    for (size_t r = 0; r < sizeof rows / sizeof *rows; ++r) {
        if (strcmp(rows[r].group, name) == 0) {
            return 1;
        }
    }
    return 0;
}

static int usage(const char* program) {
    fprintf(stderr,
            "usage: %s [-n PASSES] [-i MILLIS] [GROUP...]\n"
            "GROUP: interfaces network storage hrSystem runningSoftware\n",
            program);
    return 2;
}

int main(int argc, char** argv) {
    int passes = 21;
    long pause_ms = 0;
    for (int option; (option = getopt(argc, argv, "n:i:")) != -1;) {
        if (option == 'n' && (passes = atoi(optarg)) >= 1) {
            continue;
        }
        if (option == 'i' && (pause_ms = atol(optarg)) >= 0) {
            continue;
        }
        return usage(argv[0]);
    }
    const struct timespec pause = {.tv_sec = pause_ms / 1000, .tv_nsec = pause_ms % 1000 * 1000000};
    for (int i = optind; i < argc; ++i) {
        if (!is_group(argv[i])) {
            return usage(argv[0]);
        }
    }
    FILE* limit = fopen("/proc/sys/kernel/pid_max", "r");
    if (limit == NULL || fscanf(limit, "%ld", &pid_max) != 1) {
        pid_max = 4194304;
    }
    if (limit != NULL) {
        fclose(limit);
    }
    start_times = calloc((size_t)pid_max + 1, sizeof *start_times);
    double* cpu = calloc((size_t)passes, sizeof *cpu);
    double* wall = calloc((size_t)passes, sizeof *wall);
    if (start_times == NULL || cpu == NULL || wall == NULL) {
        return 1;
    }
    printf("%-26s %9s %-13s %12s %12s\n", "floor of", "items", "", "CPU ms/pass", "wall ms/pass");
    for (size_t r = 0; r < sizeof rows / sizeof *rows; ++r) {
        if (!selected(rows[r].group, argc, argv)) {
            continue;
        }
        size_t items = rows[r].pass(); // warm-up: caches, and what is read once per item
        for (int i = 0; i < passes; ++i) {
            if (pause_ms > 0) {
                nanosleep(&pause, NULL);
            }
            const double cpu_start = cpu_seconds();
            const double wall_start = wall_seconds();
            items = rows[r].pass();
            wall[i] = wall_seconds() - wall_start;
            cpu[i] = cpu_seconds() - cpu_start;
        }
        printf("%-26s %9zu %-13s %12.3f %12.3f\n", rows[r].name, items, rows[r].items,
               median(cpu, passes) * 1e3, median(wall, passes) * 1e3);
        fflush(stdout);
    }
    free(cpu);
    free(wall);
    return 0;
}
