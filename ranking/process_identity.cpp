// The unit, container, command line and user of a process; see
// process_identity.h. workload_of reads the path component by component;
// the runtimes' names it knows are in one table.
#include "ranking/process_identity.h"

#include <pwd.h>
#include <vector>

#include "base/files.h"
#include "base/text.h"

namespace {

std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

bool ends_with(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_hex(const std::string &s)
{
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A container id as the runtimes write it: 12 (short) to 64 hex digits.
bool is_container_id(const std::string &s)
{
    return s.size() >= 12 && s.size() <= 64 && is_hex(s);
}

// A pod UID: 36 characters of hex digits and dashes, or underscores where
// the systemd driver has made the dashes fit a unit name.
bool is_pod_uid(const std::string &s)
{
    if (s.size() != 36)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-' || c == '_'))
            return false;
    return true;
}

// How a runtime names the cgroup of a container: "PREFIX<id>" with an
// optional ".scope" (the systemd driver's unit) after it.
struct RuntimeName {
    const char *prefix;
    const char *runtime;
};
constexpr RuntimeName runtime_names[] = {
    {"docker-", "docker"},
    {"libpod-", "podman"},
    {"cri-containerd-", "containerd"},
    {"nerdctl-", "containerd"},
    {"crio-", "cri-o"},
};
constexpr bool prefixes_end_in_dash()
{
    for (const RuntimeName &r : runtime_names) {
        const char *p = r.prefix;
        while (p[0] && p[1])
            p++;
        if (*p != '-' || !r.runtime[0])
            return false;
    }
    return true;
}
static_assert(prefixes_end_in_dash(), "a runtime's prefix is \"name-\", the id follows it");

// The runtime and id one component names; the cgroupfs drivers' bare ids
// are taken under "docker" (docker's) and under a pod (runtime unnamed).
bool container_of(const std::string &part, const std::string &parent, bool in_pod,
                  std::string &runtime, std::string &id)
{
    std::string name = ends_with(part, ".scope") ? part.substr(0, part.size() - 6) : part;
    for (const RuntimeName &r : runtime_names) {
        if (!starts_with(name, r.prefix))
            continue;
        std::string rest = name.substr(std::string(r.prefix).size());
        if (!is_container_id(rest))
            return false; // "libpod-conmon-<id>", "crio-conmon-<id>": the monitor, not the container
        runtime = r.runtime;
        id = rest;
        return true;
    }
    if (is_container_id(name) && (parent == "docker" || in_pod)) {
        runtime = parent == "docker" ? "docker" : "";
        id = name;
        return true;
    }
    return false;
}

// "pod<UID>" below kubepods (cgroupfs) or "kubepods[-QOS]-pod<UID>.slice"
// (systemd); the UID with its dashes back.
bool pod_of(const std::string &part, bool under_kubepods, std::string &uid)
{
    std::string name = part;
    if (starts_with(name, "kubepods") && ends_with(name, ".slice")) {
        name = name.substr(0, name.size() - 6);
        size_t at = name.rfind("-pod");
        if (at == std::string::npos)
            return false;
        name = name.substr(at + 1);
    } else if (!under_kubepods) {
        return false;
    }
    if (!starts_with(name, "pod") || !is_pod_uid(name.substr(3)))
        return false;
    uid = name.substr(3);
    for (char &c : uid)
        if (c == '_')
            c = '-';
    return true;
}

std::string unit_of(const std::vector<std::string> &parts)
{
    for (const std::string &part : parts) {
        if (ends_with(part, ".slice"))
            continue;
        return ends_with(part, ".service") || ends_with(part, ".scope") ? part : "";
    }
    return "";
}

} // namespace

Workload workload_of(const std::string &cgroup_path)
{
    std::vector<std::string> parts = components(cgroup_path);
    Workload w;
    w.unit = unit_of(parts);
    std::string pod, runtime, id;
    bool under_kubepods = false;
    for (size_t i = 0; i < parts.size(); i++) {
        const std::string &part = parts[i];
        under_kubepods = under_kubepods || part == "kubepods" || starts_with(part, "kubepods.");
        std::string uid, rt, cid;
        if (pod_of(part, under_kubepods, uid))
            pod = uid;
        else if (container_of(part, i > 0 ? parts[i - 1] : "", !pod.empty(), rt, cid))
            runtime = rt, id = cid; // the innermost container wins
    }
    std::string container = runtime.empty() ? id : (id.empty() ? "" : runtime + ":" + id);
    if (!pod.empty())
        w.container = "kubepods:" + pod + (container.empty() ? "" : "/" + container);
    else
        w.container = container;
    return w;
}

bool read_cmdline(const std::string &proc_root, int32_t pid, std::string &out)
{
    // A command line can be long (up to the argument limit): a shown row
    // keeps its first 64 KiB, more than any terminal line.
    if (!read_small_file(proc_root + "/" + std::to_string(pid) + "/cmdline", out, 65536)) {
        out.clear();
        return false;
    }
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    for (char &c : out)
        if (c == '\0')
            c = ' ';
    return true;
}

const std::string &user_name(UserNames &users, int64_t uid)
{
    static const std::string unknown;
    if (uid < 0)
        return unknown;
    auto found = users.names.find(uid);
    if (found != users.names.end())
        return found->second;
    users.lookups++;
    // The reentrant form: the window runs the console tool on its worker.
    struct passwd pw, *found_pw = nullptr;
    std::vector<char> buf(16384);
    bool named = getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found_pw) ==
                     0 &&
                 found_pw && found_pw->pw_name;
    return users.names[uid] = named ? found_pw->pw_name : "";
}
