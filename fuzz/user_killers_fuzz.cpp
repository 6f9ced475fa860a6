// The readers of what other programs write, on arbitrary bytes: a pressure
// file, `oomctl dump`, an oomd.conf, and an earlyoom command line (any user
// can start a process named earlyoom). The first byte picks the reader.
// Nothing may crash; parsed figures stay in their ranges, and earlyoom's
// victim is always one of the candidates that it may pick.
#include <cmath>

#include "fuzz/fuzz_support.h"
#include "ranking/pressure.h"
#include "ranking/user_killers.h"

namespace {

std::string work_dir;

void fuzz_pressure(const std::string &text)
{
    PressureFigures p;
    bool ok = parse_pressure(text, p);
    FUZZ_CHECK(ok == p.any(), "parse result and figures disagree");
}

void fuzz_oomctl(const std::string &text)
{
    OomdMonitored m;
    parse_oomctl_dump(text, m);
    FUZZ_CHECK(m.pressure_limits.size() == m.pressure_cgroups.size(), "one limit per cgroup");
}

void fuzz_oomd_conf(const std::string &text)
{
    std::string path = work_dir + "/oomd.conf";
    write_file(path, text);
    OomdSettings s;
    std::string error;
    read_oomd_config({path}, s, error);
    FUZZ_CHECK(s.swap_used_limit_percent >= 0 && s.swap_used_limit_percent <= 100, text);
    FUZZ_CHECK(s.pressure_limit_percent >= 0 && s.pressure_limit_percent <= 100, text);
    FUZZ_CHECK(s.pressure_duration_seconds >= 0, text);
}

void fuzz_earlyoom(const uint8_t *data, size_t size)
{
    EarlyoomSettings s;
    std::string error;
    if (!parse_earlyoom_args(split_words(data, size), s, error))
        return;
    MeminfoFigures m;
    m.mem_total_kb = 1000000;
    m.mem_available_kb = 300000;
    m.swap_total_kb = 100000;
    m.swap_free_kb = 50000;
    EarlyoomTrigger t = earlyoom_trigger(s, m);
    FUZZ_CHECK(t.room_bytes >= 0 && (t.room_bytes == 0) == t.acts_now, t.condition);
    std::vector<EarlyoomCandidate> c(3);
    const char *names[] = {"java", "sshd", "init"};
    for (int i = 0; i < 3; i++) {
        c[i].pid = 100 + i;
        c[i].ppid = 1;
        c[i].oom_score = 300 + 100 * i;
        c[i].rss_kb = 1000 * (3 - i);
        c[i].comm = names[i];
        c[i].uid = i;
    }
    EarlyoomVictim v;
    if (pick_earlyoom_victim(s, c, 1, v, error) && v.found)
        FUZZ_CHECK(v.pid >= 100 && v.pid <= 102, "a victim that was not a candidate");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    work_dir = fuzz_temp_dir("user_killers");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
        fuzz_pressure(text);
        break;
    case 1:
        fuzz_oomctl(text);
        break;
    case 2:
        fuzz_oomd_conf(text);
        break;
    default:
        fuzz_earlyoom(data + 1, size - 1);
        break;
    }
    return 0;
}
