// The VM rig: finding the cached kernel, writing the initramfs (cpio newc,
// made here so no cpio program is needed), and one qemu run per vm_boot().
#include "tests/vm/vm_rig.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/vm/text_pieces.h"
#include "tests/x11/xvfb.h"

// Turns a shell command and a set of files into one throwaway qemu guest and reads the outcome
// back from its serial console. find_vm_kernel() must fill a VmKernel first; to settle on KVM it
// may itself boot a probe guest through vm_boot(). vm_boot() has build_initramfs() pack /init,
// programs, libraries and modules into an archive, starts qemu on it, polls until it ends or the
// time is up, and then parses the console. Guest and host share only text markers: init_script()
// prints vm-ready and vm-exit and vm_boot() searches for them, so both sides must change together.
const char *const vm_zram_modules[3] = {"kernel/mm/zsmalloc.ko", "kernel/crypto/lzo-rle.ko",
                                        "kernel/drivers/block/zram/zram.ko"};

namespace {

// stat() follows symbolic links, so a link to a regular file counts, while a directory or device
// does not.
bool is_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first entry of `dir` whose name begins with `prefix`, "" when none.
std::string first_entry(const std::string &dir, const std::string &prefix)
{
    std::string found;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return found;
    // Entries come in the order readdir() gives them, unsorted, so with several matches the choice
    // between them is not defined.
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0) {
            found = name;
            break;
        }
    }
    closedir(d);
    return found;
}

// Returns the directory joined with the name, so the result contains a slash and suits execv(),
// which does no PATH search of its own.
std::string on_path(const std::string &program)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // When no colon is left, end becomes the size and start the size plus one, which ends the loop
    // after the last directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        // An empty PATH entry (end equal to start) is skipped rather than read as the current
        // directory.
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// All candidates in order of preference, not just the first one set: callers walk the list until a
// directory holds what they need. HOME counts only when XDG_CACHE_HOME is unset or empty.
std::vector<std::string> cache_dirs()
{
    std::vector<std::string> dirs;
    if (const char *env = getenv("KILLRANK_VM_CACHE"); env && *env)
        dirs.push_back(env);
    dirs.push_back("/var/cache/killrank-vm");
    if (const char *xdg = getenv("XDG_CACHE_HOME"); xdg && *xdg)
        dirs.push_back(std::string(xdg) + "/killrank-vm");
    else if (const char *home = getenv("HOME"); home && *home)
        dirs.push_back(std::string(home) + "/.cache/killrank-vm");
    return dirs;
}

// Runs argv with its standard output in `out`; the exit status, -1 if it did not run.
int run_capture(const std::vector<std::string> &argv, std::string &out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // dup2() clears close-on-exec on the copy, so the program keeps its standard output while
        // both original pipe ends close at exec.
        dup2(fds[1], 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit() leaves without running the exit handlers or flushing the stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    // The parent has to drop its write end, or read() below would never report end of file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid(), since a child blocked on a full pipe would never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that could not be executed yields 127 from the child above; -1 here means it was
    // ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether an ELF file names a dynamic loader (a PT_INTERP header).
bool is_dynamic(const std::string &body)
{
    Elf64_Ehdr eh;
    if (body.size() < sizeof eh || body.compare(0, SELFMAG, ELFMAG) != 0)
        return false;
    memcpy(&eh, body.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        Elf64_Phdr ph;
        size_t at = eh.e_phoff + i * static_cast<size_t>(eh.e_phentsize);
        // A program header reaching past the end of the data ends the search, so a truncated file
        // is never read out of bounds.
        if (at + sizeof ph > body.size())
            return false;
        memcpy(&ph, body.data() + at, sizeof ph);
        if (ph.p_type == PT_INTERP)
            return true;
    }
    return false;
}

// The absolute paths ldd names for `program`: its libraries and the loader.
bool ldd_paths(const std::string &program, std::vector<std::string> &paths, std::string &error)
{
    if (!is_dynamic(read_file(program)))
        return true; // static: nothing to bring along
    std::string out;
    if (run_capture({"ldd", program}, out) != 0) {
        error = "ldd " + program + " failed";
        return false;
    }
    for (const std::string &line : text_pieces(out)) {
        // Two line shapes matter: "libc.so.6 => /lib/libc.so.6 (0x...)" has its path after the
        // arrow, while the loader's "/lib64/ld-linux-x86-64.so.2 (0x...)" has no arrow and starts
        // at its first slash.
        size_t arrow = line.find("=> ");
        size_t from = arrow != std::string::npos ? arrow + 3 : line.find('/');
        if (from == std::string::npos || from >= line.size() || line[from] != '/')
            continue; // linux-vdso, or "not a dynamic executable"
        size_t to = line.find(' ', from);
        // The path ends at the space before the load address, or at the end of the line when there
        // is none.
        paths.push_back(line.substr(from, to == std::string::npos ? std::string::npos : to - from));
    }
    return true;
}

// A cpio archive in the "newc" format the kernel unpacks as its initramfs.
struct Cpio {
    std::string data;
    // Names already written, without the leading slash, so each directory gets a single entry.
    std::set<std::string> dirs;
    // Every entry takes a fresh inode number and a link count of 1, so none is taken for a hard
    // link to another.
    unsigned next_ino = 1;

    // Appends one member: header, name with its NUL, padding, body, padding. The device numbers
    // matter only for device nodes.
    void entry(const std::string &name, unsigned mode, const std::string &body, unsigned rdev_major = 0,
               unsigned rdev_minor = 0)
    {
        char header[111];
        // Six characters of magic and 13 fields of 8 hex digits make 110 bytes; the buffer's last
        // byte is for snprintf's NUL, which is not stored. The name size counts the name's own
        // NUL.
        snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X",
                 next_ino++, mode, 0u, 0u, 1u, 0u, static_cast<unsigned>(body.size()), 0u, 0u,
                 rdev_major, rdev_minor, static_cast<unsigned>(name.size() + 1), 0u);
        data.append(header, 110);
        data.append(name);
        data.push_back('\0');
        pad();
        data.append(body);
        pad();
    }
    // Pads the whole archive to a multiple of 4, which also aligns each member because every one
    // starts aligned. For "init", 110 + 5 = 115 bytes become 116 before the body.
    void pad()
    {
        while (data.size() % 4)
            data.push_back('\0');
    }
    // Archive names have no leading slash; parents come first.
    void parents(const std::string &path)
    {
        // The search starts at 1 to pass over a leading slash: "/usr/bin/x" gives "/usr" and then
        // "/usr/bin". The last component is left to the caller.
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            directory(path.substr(0, at));
    }
    void directory(const std::string &path)
    {
        std::string name = path.substr(path[0] == '/' ? 1 : 0);
        // Recording the name before going on to the parents makes repeated requests return here.
        // The root itself has an empty name and needs no entry.
        if (name.empty() || !dirs.insert(name).second)
            return;
        parents(path);
        entry(name, S_IFDIR | 0755, "");
    }
    // The path must be absolute, because its first character is dropped unchecked. Only the
    // permission bits of mode are kept; the file type is set here.
    void file(const std::string &path, const std::string &body, unsigned mode)
    {
        parents(path);
        entry(path.substr(1), S_IFREG | (mode & 07777), body);
    }
    void char_device(const std::string &path, unsigned major, unsigned minor)
    {
        parents(path);
        entry(path.substr(1), S_IFCHR | 0600, "", major, minor);
    }
    // The newc format marks the end of an archive with a member of this name, so nothing may be
    // added after it.
    void trailer() { entry("TRAILER!!!", 0, ""); }
};

bool slurp(const std::string &path, std::string &body, std::string &error)
{
    body = read_file(path);
    // An empty result alone is no failure, since a file may really be empty; it is an error only
    // when the path is no regular file.
    if (body.empty() && !is_file(path)) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Makes the text one literal word for the shell. Nothing is special inside single quotes except
// the quote itself, which is written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// /init: the guest's whole life. Every step that fails says so on the
// console; the command's status is printed last, then the guest resets
// (qemu runs with -no-reboot, so a reset ends it).
std::string init_script(const VmKernel &kernel, const VmBoot &boot)
{
    // busybox installs its applets as links first, because mount and the later commands are found
    // through them. /proc and /sys come before the cgroup2 mount, whose mount point lies inside
    // sysfs.
    std::string s = "#!/bin/busybox sh\n"
                    "/bin/busybox --install -s /bin\n"
                    "export PATH=/bin:/usr/bin:/sbin:/usr/sbin HOME=/root\n"
                    "mount -t proc proc /proc\n"
                    "mount -t sysfs sysfs /sys\n"
                    "mount -t devtmpfs devtmpfs /dev\n"
                    "mount -t tmpfs -o size=16m tmpfs /tmp\n"
                    "mount -t cgroup2 cgroup2 /sys/fs/cgroup || echo 'vm-setup: no cgroup2'\n"
                    "echo +memory > /sys/fs/cgroup/cgroup.subtree_control || "
                    "echo 'vm-setup: no +memory'\n";
    // Modules load in array order, as zram needs symbols from zsmalloc. Their path must match the
    // one build_initramfs() packs them under.
    if (boot.zram_swap_mib > 0) {
        for (const char *module : vm_zram_modules)
            s += "insmod /lib/modules/" + kernel.release + "/" + module +
                 " || echo 'vm-setup: insmod " + module + " failed'\n";
        // The && chain stops at the first failing step, and a single message then covers them all.
        // The size must be set before mkswap can write to the device.
        s += "echo " + std::to_string(boot.zram_swap_mib) +
             "M > /sys/block/zram0/disksize && mkswap /dev/zram0 >/dev/null && swapon /dev/zram0 || "
             "echo 'vm-setup: no zram swap'\n";
    }
    // The command gets a shell of its own, so "exit 3" ends only that shell and /init goes on to
    // print "vm-exit 3". vm-ready comes just before it, after all setup.
    s += "echo vm-ready\n"
         "cd /\n"
         "/bin/sh -c " +
         shell_quote(boot.command) +
         "\n"
         "echo \"vm-exit $?\"\n"
         "sync\n"
         "reboot -f\n";
    return s;
}

// Builds the whole archive in memory and writes it in one go; any input that cannot be read stops
// the build before the output file is opened.
bool build_initramfs(const VmKernel &kernel, const VmBoot &boot, const std::string &path,
                     std::string &error)
{
    Cpio cpio;
    for (const char *dir : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/proc", "/sys", "/dev", "/tmp",
                            "/root", "/etc"})
        cpio.directory(dir);
    // The kernel opens /dev/console for /init before the script can mount devtmpfs, so the node
    // has to be in the archive for early output to show.
    cpio.char_device("/dev/console", 5, 1);
    std::string body;
    if (!slurp(kernel.busybox, body, error))
        return false;
    cpio.file("/bin/busybox", body, 0755);
    cpio.file("/init", init_script(kernel, boot), 0755);
    if (boot.zram_swap_mib > 0)
        for (const char *module : vm_zram_modules) {
            if (!slurp(kernel.modules_dir + "/" + module, body, error))
                return false;
            cpio.file("/lib/modules/" + kernel.release + "/" + module, body, 0644);
        }
    // A set, so a library shared by several programs, such as libc, is packed once.
    std::set<std::string> libraries;
    for (const VmProgram &program : boot.programs) {
        if (!slurp(program.host_path, body, error))
            return false;
        cpio.file(program.guest_path, body, 0755);
        std::vector<std::string> paths;
        if (!ldd_paths(program.host_path, paths, error))
            return false;
        libraries.insert(paths.begin(), paths.end());
    }
    for (const std::string &library : libraries) {
        if (!slurp(library, body, error))
            return false;
        cpio.file(library, body, 0755);
    }
    for (const VmFile &file : boot.files) {
        if (!file.host_path.empty()) {
            if (!slurp(file.host_path, body, error))
                return false;
        } else {
            body = file.content;
        }
        cpio.file(file.guest_path, body, file.mode);
    }
    cpio.trailer();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A short write counts as failure too, since a truncated archive would only show up later as a
    // broken boot.
    bool ok = fd >= 0 &&
              write(fd, cpio.data.data(), cpio.data.size()) == static_cast<ssize_t>(cpio.data.size());
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok)
        error = "cannot write " + path + ": " + strerror(errno);
    return ok;
}

// Whether guests boot with KVM. /dev/kvm opening is not enough: under some
// hypervisors it opens and the guest then stalls in early boot. So a guest
// that only runs `true` is booted once with it, and the verdict is kept in
// the cache for this boot of the host (its boot_id). KILLRANK_VM_ACCEL=tcg
// or kvm decides without a try.
bool kvm_works(const VmKernel &found)
{
    // Any non-empty value other than "kvm" turns KVM off, and neither /dev/kvm nor the kept note
    // is looked at.
    if (const char *accel = getenv("KILLRANK_VM_ACCEL"); accel && *accel)
        return std::string(accel) == "kvm";
    int fd = open("/dev/kvm", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    // The verdict is -1 while unknown, then 0 or 1 for the rest of the process. The lock is held
    // through the probe, so other threads wait for its result instead of booting their own.
    static std::mutex lock;
    static int verdict = -1;
    std::lock_guard<std::mutex> hold(lock);
    if (verdict >= 0)
        return verdict == 1;
    std::string boot_id = read_file("/proc/sys/kernel/random/boot_id");
    // The note goes beside the directory that `current` resolves to, named by kernel release so
    // that each kernel has its own verdict.
    std::string note = found.image.substr(0, found.image.find("/boot/")) + "/../kvm-" + found.release;
    std::string kept = read_file(note);
    // The note is the boot_id followed by the verdict. After a host reboot the prefix no longer
    // matches and the probe runs again.
    if (!boot_id.empty() && kept.compare(0, boot_id.size(), boot_id) == 0) {
        verdict = kept.substr(boot_id.size()) == "works\n";
        return verdict == 1;
    }
    // The probe works on a copy with KVM forced on and calls vm_boot() directly, which never comes
    // back here, so there is no recursion on the held lock.
    VmKernel kvm = found;
    kvm.kvm = true;
    VmBoot probe;
    probe.command = "true";
    probe.timeout_seconds = 10; // a TCG boot takes about 2 s; KVM far less when it works
    VmRun run;
    std::string error;
    // A stalled guest still makes vm_boot() return true, as a timeout, so the exit status of
    // `true` must have arrived as well.
    verdict = vm_boot(kvm, probe, run, error) && run.exit_code == 0;
    if (!boot_id.empty()) {
        int out = open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            std::string text = boot_id + (verdict == 1 ? "works\n" : "stalls\n");
            if (write(out, text.data(), text.size()) < 0) {
                // The note only saves the next run a try.
            }
            close(out);
        }
    }
    return verdict == 1;
}

} // namespace

// Checks qemu, busybox and the kernel in that order and reports the first one missing. The fields
// are reset first, so nothing stays over from an earlier call.
bool find_vm_kernel(VmKernel &kernel, std::string &why_not)
{
    kernel = VmKernel{};
    kernel.qemu = on_path("qemu-system-x86_64");
    if (kernel.qemu.empty()) {
        why_not = "no qemu-system-x86_64 on PATH (Debian package qemu-system-x86; scripts/deps.sh test)";
        return false;
    }
    for (const char *candidate : {"/bin/busybox", "/usr/bin/busybox"})
        if (is_file(candidate)) {
            std::string out;
            run_capture({"ldd", candidate}, out);
            if (out.find("=>") == std::string::npos) { // static: it runs alone in the guest
                kernel.busybox = candidate;
                break;
            }
        }
    if (kernel.busybox.empty()) {
        why_not = "no static busybox (Debian package busybox-static; scripts/deps.sh test)";
        return false;
    }
    // The first cache directory with a vmlinuz- entry wins. The release is the rest of that name,
    // and the modules directory is derived from it, so image and modules go together.
    for (const std::string &dir : cache_dirs()) {
        std::string root = dir + "/current";
        std::string image = first_entry(root + "/boot", "vmlinuz-");
        if (image.empty())
            continue;
        kernel.image = root + "/boot/" + image;
        kernel.release = image.substr(strlen("vmlinuz-"));
        kernel.modules_dir = root + "/lib/modules/" + kernel.release;
        break;
    }
    if (kernel.image.empty()) {
        why_not = "no cached VM kernel (scripts/deps.sh vm fetches Debian's cloud kernel into "
                  "/var/cache/killrank-vm or $XDG_CACHE_HOME/killrank-vm)";
        return false;
    }
    // This has to come last: the probe boots a guest and needs every other field filled in.
    kernel.kvm = kvm_works(kernel);
    return true;
}

// The unpacked copies are tried in cache order before PATH, so an installed earlyoom is used only
// when no cache has one.
std::string find_earlyoom()
{
    for (const std::string &dir : cache_dirs()) {
        std::string candidate = dir + "/earlyoom/usr/bin/earlyoom";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return on_path("earlyoom");
}

bool vm_boot(const VmKernel &kernel, const VmBoot &boot, VmRun &run, std::string &error)
{
    run = VmRun{};
    std::string dir = make_temp_dir();
    std::string initrd = dir + "/initrd.cpio", console = dir + "/console", log = dir + "/qemu.log";
    if (!build_initramfs(kernel, boot, initrd, error)) {
        remove_tree(dir);
        return false;
    }
    // The serial file receives what the guest writes to ttyS0. panic=-1 makes the kernel reboot at
    // once on a panic, and -no-reboot turns that into qemu exiting, which the loop below sees.
    // loglevel=1 keeps the console to emergency messages, which include the panic line.
    std::vector<std::string> argv = {kernel.qemu, "-nodefaults", "-no-user-config", "-display", "none",
                                     "-monitor", "none", "-serial", "file:" + console, "-no-reboot",
                                     "-m", std::to_string(boot.memory_mib), "-smp",
                                     std::to_string(boot.cpus), "-kernel", kernel.image, "-initrd",
                                     initrd, "-append",
                                     "console=ttyS0 panic=-1 loglevel=1 " + boot.kernel_args};
    if (kernel.kvm) {
        argv.insert(argv.end(), {"-accel", "kvm", "-cpu", "host"});
    } else {
        argv.insert(argv.end(), {"-accel", "tcg"});
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // qemu's own output goes to a log apart from the guest's console, and is quoted in the
        // error if the guest does not start.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (in >= 0)
            dup2(in, 0);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        remove_tree(dir);
        return false;
    }
    int status = 0;
    // Counted from before the fork, so qemu's start-up is part of the allowed time.
    auto deadline = start + std::chrono::seconds(boot.timeout_seconds);
    for (;;) {
        // WNOHANG keeps this from blocking, so the deadline is checked about every 20 ms. An exit
        // is looked for first, so a guest that has just ended is not called timed out.
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait is short; it reaps the child and
            // lets the files be read once qemu is gone.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The serial terminal ends lines with CR LF; dropping the CR lets tests compare whole lines
    // exactly.
    for (char c : read_file(console))
        if (c != '\r')
            run.console.push_back(c);
    // vm-ready proves /init ran. A timeout or a qemu exit status of 0 also counts, so a kernel
    // that panics before /init is reported through run.panicked and not as an error.
    bool started = run.console.find("vm-ready") != std::string::npos || run.timed_out ||
                   (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!started)
        error = "qemu did not boot the guest: " + read_file(log);
    // Only now may the directory go: both the console and the log have been read from it.
    remove_tree(dir);
    run.panicked = run.console.find("Kernel panic") != std::string::npos;
    std::vector<std::string> exits = vm_lines(run, "vm-exit ");
    // /init prints its status line after the command has ended, so the last match is the real one
    // even if the command printed a similar line. With no match, as after a panic, exit_code keeps
    // its -1.
    if (!exits.empty())
        run.exit_code = atoi(exits.back().c_str());
    return started;
}

// Matches only at the start of a line: for the prefix "ctl " the line "ctl cpu memory" gives "cpu
// memory". An empty result means no line matched.
std::vector<std::string> vm_lines(const VmRun &run, const std::string &prefix)
{
    std::vector<std::string> lines;
    for (const std::string &line : text_pieces(run.console))
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}
