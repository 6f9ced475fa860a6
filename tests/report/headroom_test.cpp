// --headroom on a fake machine with every actor: the kernel, a limited v2
// cgroup, earlyoom and systemd-oomd (with a stand-in oomctl that prints a
// dump), then GROWTH and ETA from samples, the JSON read back by python3,
// the Prometheus text checked by promtool, and the three --watch forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "report/console.h"
#include "report/headroom.h"
#include "report/watch.h"
#include "tests/ranking/fake_machine.h"

namespace {

// long long, so that products such as 100 * mib are computed in 64 bits.
const long long mib = 1 << 20;

// A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines, and a last line without a newline still counts.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Writes the arguments as the kernel shows them, with a NUL byte after each. The text therefore
// has to go out by its length, since a C string would end at the first argument. The process
// directory must exist, so call fm.process first. A failed ASSERT leaves only this helper, not the
// test that called it.
void write_cmdline(const FakeMachine &fm, int pid, const std::vector<std::string> &argv)
{
    std::string text;
    for (const std::string &a : argv)
        text += a + '\0';
    std::string path = fm.proc.root + "/" + std::to_string(pid) + "/cmdline";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// 4000000 kB of RAM, 1000000 kB available, no swap; a cgroup /app limited
// to 100 MiB using 90; earlyoom -m 20 --prefer ^java$; systemd-oomd, whose
// oomctl dump names /app for the pressure rule.
struct EveryActor {
    FakeMachine fm{CgroupVersion::v2};
    // The paths gather_headroom reads from. Here they are all set to places inside the fake tree,
    // so the daemons and settings of the machine running the tests stay out of the result.
    HeadroomPlaces places;

    EveryActor()
    {
        // 1000000 of 4000000 kB is 25 % available. The two commit figures have no effect while
        // overcommit is 0; a later test switches it to 2 and then takes the kernel's room from
        // them.
        FakeProc::write(fm.proc.root + "/meminfo",
                        "MemTotal: 4000000 kB\nMemAvailable: 1000000 kB\nSwapTotal: 0 kB\n"
                        "SwapFree: 0 kB\nCommitLimit: 2000000 kB\nCommitted_AS: 100 kB\n");
        mkdir((fm.proc.root + "/pressure").c_str(), 0755);
        FakeProc::write(fm.proc.root + "/pressure/memory",
                        "some avg10=12.50 avg60=3.00 avg300=1.00 total=100\n"
                        "full avg10=2.00 avg60=1.00 avg300=0.50 total=50\n");
        // Limit first, then usage: 100 - 90 leaves 10 MiB of room.
        fm.cgroup("/app", 100 * mib, 90 * mib);
        // -1 means no limit, so the child gets no row of its own and serves only as the place
        // where /app's victim lives.
        fm.cgroup("/app/worker", -1, 80 * mib);
        FakeProc::write(fm.cgroupfs + "/app/memory.pressure",
                        "some avg10=70.00 avg60=20.00 avg300=5.00 total=9\n"
                        "full avg10=65.00 avg60=15.00 avg300=4.00 total=8\n");
        // The scores make the actors disagree. worker leads with 700, but earlyoom's preference
        // lifts java from 600 to 900, past both worker and bigmem.
        fm.process(100, "worker", 700, 0, 50000, "/app/worker");
        fm.process(101, "java", 600, 0, 20000, "/");
        fm.process(102, "bigmem", 650, 0, 900000, "/");
        fm.process(300, "earlyoom", 100, -100, 2000, "/");
        // earlyoom's threshold and preference are taken from its command line, so these arguments
        // decide its row.
        write_cmdline(fm, 300, {"/usr/bin/earlyoom", "-m", "20", "--prefer", "^java$"});
        fm.process(400, "systemd-oomd", 100, -900, 4000, "/");
        write_cmdline(fm, 400, {"/usr/lib/systemd/systemd-oomd"});
        FakeProc::write(fm.proc.root + "/oomd.conf", "[OOM]\nDefaultMemoryPressureLimit=50%\n"
                                                     "DefaultMemoryPressureDurationSec=20s\n");
        std::string oomctl = fm.proc.root + "/oomctl";
        // A shell script that answers only to "dump" and exits with 3 otherwise. Its swap list is
        // empty, which leaves the pressure rule as the only one with a cgroup to watch.
        FakeProc::write(oomctl, "#!/bin/sh\n[ \"$1\" = dump ] || exit 3\n"
                                "printf 'Dry Run: no\\nSwap Monitored CGroups:\\n"
                                "Memory Pressure Monitored CGroups:\\n        Path: /app\\n'\n");
        // The dump comes from running this path as a program, so it needs its execute bit.
        chmod(oomctl.c_str(), 0755);
        places.scan.proc_root = fm.proc.root;
        places.overcommit = fm.proc.root + "/overcommit";
        FakeProc::write(places.overcommit, "0\n");
        places.oomd_conf = fm.proc.root + "/oomd.conf";
        // Emptied so that no drop-in file can replace the 50 % and 20 s written above.
        places.oomd_dropin_dirs = {};
        places.oomctl = oomctl;
    }

    // Reads the tree anew at each call, so a test can change files and gather again. No history is
    // passed, which means no growth and no ETA. A failure is only recorded, so callers check the
    // rows before they rely on them.
    HeadroomReport gather()
    {
        HeadroomReport r;
        std::string error;
        EXPECT_TRUE(gather_headroom(places, r, error)) << error;
        return r;
    }
};

// Returns the first row of that actor, or null if it has none. The pointer goes into r.rows: it is
// valid only as long as the report lives, and for a temporary report only within the same
// expression.
const HeadroomRow *row_of(const HeadroomReport &r, const std::string &actor)
{
    for (const HeadroomRow &row : r.rows)
        if (row.actor == actor)
            return &row;
    return nullptr;
}

// Feeds input from a file because popen gives a pipe in one direction only, and that one is used
// to read the output. Error output is merged in, so a failed check can show it. The redirection is
// put after the command, so the program that is to read the input must come last in it.
std::string run_with_stdin(const std::string &command, const std::string &input, int &rc)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/in", input);
    FILE *p = popen((command + " < " + dir + "/in 2>&1").c_str(), "r");
    std::string out;
    char line[4096];
    while (p && fgets(line, sizeof line, p))
        out += line;
    // pclose waits for the command to end, so the input file is removed only after it has been
    // read.
    int status = p ? pclose(p) : -1;
    remove_tree(dir);
    // 127 is the shell's code for a command it cannot find, which callers turn into a skipped
    // test. A failed popen or a death by signal gives -1 and cannot pass for success.
    rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

} // namespace

TEST(Headroom, EveryActorWithRoomPressureAndVictim)
{
    EveryActor m;
    HeadroomReport r = m.gather();
    // Four rows and not five: /app/worker has no limit, so it is no actor.
    ASSERT_EQ(r.rows.size(), 4u);

    const HeadroomRow *memcg = row_of(r, "memcg");
    ASSERT_TRUE(memcg);
    EXPECT_EQ(memcg->scope, "/app");
    EXPECT_EQ(memcg->room_bytes, 10 * mib);
    EXPECT_EQ(memcg->condition, "limit 100 MiB");
    // The worker sits in the child cgroup but still counts against /app's limit. java and bigmem
    // are outside and cannot be chosen here.
    EXPECT_EQ(memcg->victim_pid, 100);
    EXPECT_DOUBLE_EQ(memcg->pressure.some.avg10, 70);

    const HeadroomRow *kernel = row_of(r, "kernel");
    ASSERT_TRUE(kernel);
    // There is no swap, so the room is MemAvailable alone, turned from kB into bytes.
    EXPECT_EQ(kernel->room_bytes, 1000000LL * 1024);
    EXPECT_DOUBLE_EQ(kernel->pressure.some.avg10, 12.5);
    EXPECT_EQ(kernel->victim_pid, 100); // the highest reported score machine-wide

    // earlyoom: 25 % available, acts at 20 % of 4000000 kB; --prefer makes java 900.
    const HeadroomRow *early = row_of(r, "earlyoom");
    ASSERT_TRUE(early);
    EXPECT_EQ(early->actor_pid, 300);
    // 20 % of 4000000 kB is 800000 kB, and 1000000 - 800000 leaves 200000 kB.
    EXPECT_EQ(early->room_bytes, 200000LL * 1024);
    EXPECT_EQ(early->victim_pid, 101);
    EXPECT_EQ(early->victim_comm, "java");

    // systemd-oomd: /app's full avg10 of 65 % is over the 50 % limit now.
    const HeadroomRow *oomd = row_of(r, "systemd-oomd");
    ASSERT_TRUE(oomd);
    EXPECT_EQ(oomd->scope, "/app");
    EXPECT_EQ(oomd->condition, "pressure > 50% for 20 s");
    // A rule on pressure has no distance in bytes. Once its limit is passed, the room counts as 0.
    EXPECT_EQ(oomd->room_bytes, 0);
    // systemd-oomd kills a whole cgroup, so its row names a cgroup instead of a process.
    EXPECT_EQ(oomd->victim_cgroup, "/app/worker");

    // Least room first: oomd (0), the cgroup, earlyoom, the kernel.
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.rows[0].actor, "systemd-oomd");
    EXPECT_EQ(r.rows[1].actor, "memcg");
    EXPECT_EQ(r.rows[3].actor, "kernel");
    EXPECT_EQ(first_actor_line(r), "first to act: systemd-oomd 400 /app (room 0B, when pressure "
                                   "> 50% for 20 s), victim /app/worker\n");

    std::string table = headroom_table(r, 10);
    EXPECT_EQ(table.find("ACTOR"), 0u);
    // The blank after the scope makes sure that /app itself is meant and not /app/worker.
    EXPECT_NE(table.find("memcg /app "), std::string::npos);
    EXPECT_NE(table.find("101 java"), std::string::npos);
    EXPECT_EQ(split_lines(headroom_table(r, 1)).size(), 2u); // -n limits the rows
}

// --wide: each row ends with its victim's USER (the name, else the uid),
// the UNIT/CONTAINER of the victim's memory cgroup and its command line; a
// cgroup victim (systemd-oomd's) has its own unit or container and "-" for
// the rest. The JSON victims gain the same keys.
TEST(Headroom, WideNamesEachVictim)
{
    EveryActor m;
    m.fm.cgroup("/system.slice", -1);
    m.fm.cgroup("/system.slice/java.service", -1, 10 * mib);
    const std::string java_dir = m.fm.proc.root + "/101";
    // Moves java out of the root cgroup, where the fixture put it, so that its row has a unit to
    // show. "0::" is the form of a cgroup v2 line.
    FakeProc::write(java_dir + "/cgroup", "0::/system.slice/java.service\n");
    write_cmdline(m.fm, 100, {"./worker", "--jobs", "\x1b[2J"});
    write_cmdline(m.fm, 101, {"/usr/bin/java", "-jar", "app.jar"});
    // The fixture's status files have no Uid line, so one is added. Its last two ids are 0: if
    // they were used instead of the first two, java would be shown as root. 3999999 must have no
    // entry in the user database, as the test expects the bare number.
    for (const auto &[pid, uid] : {std::pair<int, const char *>{100, "0"}, {101, "3999999"}}) {
        std::string status = m.fm.proc.root + "/" + std::to_string(pid) + "/status";
        FakeProc::write(status, (read_file(status) + "Uid:\t" + uid + "\t" + uid + "\t0\t0\n").c_str());
    }
    HeadroomReport r = m.gather();
    ASSERT_EQ(r.rows.size(), 4u);
    UserNames users;
    // A step of its own after gathering. The UserNames object remembers the names it has found, so
    // two rows with the same uid cost one lookup.
    identify_victims(r, m.fm.proc.root, 10, users);
    EXPECT_EQ(users.lookups, 2); // 0 twice (the cgroup's and the kernel's), 3999999 once
    std::vector<std::string> lines = split_lines(headroom_table(r, 10, true));
    ASSERT_EQ(lines.size(), 5u) << headroom_table(r, 10, true);
    // The widths of the six columns before VICTIM with the gaps between them, 119 in all. VICTIM
    // is 26 wide with its gap, so USER starts at victim_at + 26.
    const size_t victim_at = 32 + 1 + 48 + 1 + 8 + 1 + 8 + 1 + 10 + 1 + 6 + 2;
    EXPECT_EQ(lines[0].substr(victim_at), "VICTIM                    USER         UNIT/CONTAINER   "
                                          "                COMMAND LINE");
    EXPECT_EQ(lines[1].substr(victim_at), "/app/worker               -            -              "
                                          "                  -");
    EXPECT_EQ(lines[2].substr(victim_at), "100 worker                root         -              "
                                          "                  ./worker --jobs ?[2J");
    EXPECT_EQ(lines[3].substr(victim_at), "101 java                  3999999      java.service   "
                                          "                  /usr/bin/java -jar app.jar");
    // The cgroup and the kernel would kill the same process, so from the USER column on the two
    // rows must be equal.
    EXPECT_EQ(lines[4].substr(0, 6), "kernel");
    EXPECT_EQ(lines[4].substr(victim_at + 26), lines[2].substr(victim_at + 26));
    // Without --wide the table is as it was.
    std::string plain = headroom_table(r, 10);
    // VICTIM is the last column here and is not padded, so the line ends right after the text.
    EXPECT_EQ(split_lines(plain)[0].substr(victim_at), "VICTIM");
    EXPECT_EQ(split_lines(plain)[3].substr(victim_at), "101 java");

    // A uid without a name keeps its number and gets a null user, where the table shows the number
    // in the USER column.
    std::string json = headroom_json(r, 10);
    EXPECT_NE(json.find("\"victim\":{\"pid\":101,\"comm\":\"java\",\"uid\":3999999,\"user\":null,"
                        "\"cmdline\":\"/usr/bin/java -jar app.jar\",\"unit\":\"java.service\","
                        "\"container\":null}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"victim\":{\"cgroup\":\"/app/worker\",\"unit\":null,\"container\":null}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"uid\":0,\"user\":\"root\",\"cmdline\":\"./worker --jobs \\u001b[2J\""),
              std::string::npos)
        << json;
    // Only the rows shown are read: -n 1 leaves the others as gathered.
    HeadroomReport one = m.gather();
    // A new object, so that its count starts from zero.
    UserNames few;
    identify_victims(one, m.fm.proc.root, 1, few);
    EXPECT_EQ(few.lookups, 0); // the first row's victim is a cgroup
    EXPECT_FALSE(one.rows[1].victim_identified);
}

// The console words: --headroom --wide ends with the victim's columns, cut
// at the terminal's width when there is one, and the JSON names the victim.
TEST(Headroom, WideConsoleRunCutsAtTheTerminal)
{
    FakeMachine fm{CgroupVersion::v2};
    // No pressure files, no daemons and no cgroup with a limit: the kernel's row is the only one,
    // and the output has two lines.
    FakeProc::write(fm.proc.root + "/meminfo", "MemTotal: 4000000 kB\nMemAvailable: 1000000 kB\n"
                                               "SwapTotal: 0 kB\nSwapFree: 0 kB\n");
    fm.cgroup("/system.slice", -1);
    fm.cgroup("/system.slice/batch.service", -1, 10 * mib);
    fm.process(100, "batch", 700, 0, 50000, "/system.slice/batch.service");
    write_cmdline(fm, 100, {"/usr/bin/batch", "--all"});
    set_console_proc_root(fm.proc.root);
    // 0 stands for no terminal width, so the lines come out whole. A real terminal around the test
    // run must not decide this.
    set_console_columns(0);
    ConsoleRun run = run_console({"--headroom", "--wide"});
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const std::string tail = "100 batch                 -            batch.service                    "
                             "/usr/bin/batch --all";
    // Guards the subtraction in the next line, which would wrap around if the line were shorter
    // than the tail.
    ASSERT_GT(lines[1].size(), tail.size());
    EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail); // no Uid line: "-"
    // VICTIM starts at column 119, so a width of 90 cuts before it. The newline is added after the
    // cut and does not count towards the 90.
    set_console_columns(90);
    run = run_console({"--headroom", "--wide"});
    EXPECT_EQ(run.out, lines[0].substr(0, 90) + "\n" + lines[1].substr(0, 90) + "\n");
    run = run_console({"--headroom", "--wide", "--json"}); // JSON is never cut
    EXPECT_NE(run.out.find("\"cmdline\":\"/usr/bin/batch --all\",\"unit\":\"batch.service\""),
              std::string::npos)
        << run.out;
    // Without --wide the victims are not looked up, so the JSON has no such keys either.
    run = run_console({"--headroom", "--json"});
    EXPECT_EQ(run.out.find("\"cmdline\""), std::string::npos) << run.out;
    // Both settings outlive the test, so they are put back here.
    set_console_columns(-1);
    set_console_proc_root("/proc");
}

// systemd-oomd compares the reclaim activity since its last look: the
// samples of --watch give killrank the same, a single run only the totals.
TEST(Headroom, OomdPressureVictimByReclaimSinceTheLastSample)
{
    EveryActor m;
    // A second child of /app, so that systemd-oomd has a choice between two cgroups.
    m.fm.cgroup("/app/batch", -1, 5 * mib);
    // Replaces the cgroup's memory.stat. pgscan is a running total and stands after another field,
    // so it has to be found by name.
    auto pgscan = [&](const char *cgroup, int value) {
        FakeProc::write(m.fm.cgroupfs + cgroup + "/memory.stat",
                        ("anon 1\npgscan " + std::to_string(value) + "\n").c_str());
    };
    pgscan("/app/worker", 1000);
    pgscan("/app/batch", 500);
    // Shared by both rounds: gather_headroom reads the earlier sample from it and
    // note_room_samples stores the new one.
    RoomHistory history;
    HeadroomReport first;
    std::string error;
    ASSERT_TRUE(gather_headroom(m.places, first, error, &history)) << error;
    EXPECT_EQ(row_of(first, "systemd-oomd")->victim_cgroup, "/app/worker"); // the larger total
    // Must come between the two gathers. Without a stored sample the second would have only totals
    // to go by, and 1010 against 700 would again choose worker.
    note_room_samples(history, 1, first);
    pgscan("/app/worker", 1010); // +10 since
    pgscan("/app/batch", 700);   // +200 since
    HeadroomReport second;
    ASSERT_TRUE(gather_headroom(m.places, second, error, &history)) << error;
    // batch still has the smaller total, so it can win only by what was added since the sample.
    EXPECT_EQ(row_of(second, "systemd-oomd")->victim_cgroup, "/app/batch");
    EXPECT_EQ(row_of(m.gather(), "systemd-oomd")->victim_cgroup, "/app/worker")
        << "without the samples: the totals";
}

// Takes the fixture's sources away one by one. A missing source must show up as unknown or as a
// missing row, not as a zero that looks like a measurement.
TEST(Headroom, WithoutDaemonsPsiOrOomctl)
{
    EveryActor m;
    remove_tree(m.fm.proc.root + "/pressure");
    // Removing the directory of pid 300 makes earlyoom a process that is not running, and its row
    // goes with it. Pid 400 stays, so systemd-oomd keeps a row.
    remove_tree(m.fm.proc.root + "/300");
    // With "-" there is no dump to read. The daemon still runs, but which cgroups it watches
    // cannot be told, so the row has no victim.
    m.places.oomctl = "-";
    FakeProc::write(m.places.overcommit, "2\n");
    HeadroomReport r = m.gather();
    const HeadroomRow *kernel = row_of(r, "kernel");
    ASSERT_TRUE(kernel);
    EXPECT_FALSE(kernel->pressure.any()); // absent, never 0
    // Under overcommit 2 the room is CommitLimit minus Committed_AS: 2000000 - 100 = 1999900 kB.
    // Allocations beyond it fail instead of leading to a kill, hence no victim in the next line.
    EXPECT_EQ(kernel->room_bytes, (2000000LL - 100) * 1024); // to CommitLimit
    EXPECT_EQ(kernel->victim_pid, 0);                        // nobody is killed
    EXPECT_EQ(row_of(r, "earlyoom"), nullptr);
    const HeadroomRow *oomd = row_of(r, "systemd-oomd");
    ASSERT_TRUE(oomd);
    EXPECT_EQ(oomd->scope, "monitored set unknown");
    EXPECT_EQ(oomd->victim_cgroup, "");
    std::string table = headroom_table(r, 10);
    EXPECT_NE(table.find("monitored set unknown"), std::string::npos);

    // The OOM sysctls change what the kernel's row can promise.
    FakeProc::write(m.places.overcommit, "0\n");
    // mkdir makes one level at a time, so sys has to come before sys/vm.
    mkdir((m.fm.proc.root + "/sys").c_str(), 0755);
    mkdir((m.fm.proc.root + "/sys/vm").c_str(), 0755);
    struct Sysctl {
        const char *file, *value, *note;
    } sysctls[] = {
        {"oom_kill_allocating_task", "1", "vm.oom_kill_allocating_task"},
        {"panic_on_oom", "1", "vm.panic_on_oom"}, // panicking wins over the allocating task
    };
    for (const Sysctl &c : sysctls) {
        // The file from the first round stays, so in the second round both sysctls are set and the
        // note shows which one takes precedence.
        FakeProc::write(m.fm.proc.root + "/sys/vm/" + c.file, (std::string(c.value) + "\n").c_str());
        HeadroomReport with = m.gather();
        const HeadroomRow *k = row_of(with, "kernel");
        ASSERT_TRUE(k);
        // With the first sysctl the victim is whichever task happens to allocate, with the second
        // the machine panics. Neither can be named in advance, so the pid is 0.
        EXPECT_EQ(k->victim_pid, 0) << c.file;
        EXPECT_EQ(k->note.compare(0, strlen(c.note), c.note), 0) << k->note;
        EXPECT_EQ(row_of(with, "memcg")->victim_pid, 100) << "a cgroup's OOM still kills";
    }
    FakeProc::write(m.fm.proc.root + "/sys/vm/panic_on_oom", "2\n");
    HeadroomReport any = m.gather();
    EXPECT_EQ(row_of(any, "memcg")->victim_pid, 0) << "panic_on_oom=2 panics on any OOM";
}

// The rate is room gained per second, so a shrinking room is negative. The spike at second 2 must
// not move the result: 6 of the 10 slopes between pairs of samples are still exactly -100. The
// last case has samples half a second apart, and 50 / 0.5 gives 100.
TEST(Headroom, GrowthIsRobustToOneNoisySample)
{
    struct Case {
        std::vector<RoomSample> samples;
        double rate;
    } cases[] = {
        {{{0, 1000}, {1, 900}, {2, 800}, {3, 700}, {4, 600}}, -100},
        {{{0, 1000}, {1, 900}, {2, 5000}, {3, 700}, {4, 600}}, -100}, // one spike
        {{{0, 1000}, {2, 1000}}, 0},
        {{{0, 100}, {0.5, 150}}, 100},
    };
    for (const Case &c : cases) {
        double rate = 0;
        ASSERT_TRUE(room_growth(c.samples, rate));
        EXPECT_NEAR(rate, c.rate, 1e-9);
    }
    double rate = 0;
    // One sample, or two taken at the same time, span no time to divide by. The function then
    // returns false instead of a rate.
    EXPECT_FALSE(room_growth({{1, 100}}, rate));
    EXPECT_FALSE(room_growth({{1, 100}, {1, 50}}, rate));

    // Through note_room_samples: one sample gives nothing, the next an ETA.
    RoomHistory history;
    // A row made by hand with just the actor, its scope and its room, so the growth and ETA can
    // come only from note_room_samples.
    HeadroomReport r;
    r.rows.resize(1);
    r.rows[0].actor = "memcg";
    r.rows[0].scope = "/app";
    r.rows[0].room_bytes = 100 * mib;
    note_room_samples(history, 10, r);
    EXPECT_FALSE(r.rows[0].has_growth);
    EXPECT_FALSE(r.rows[0].has_eta);
    // 10 MiB less after one second is a rate of -10 MiB/s, and the remaining 90 MiB last 9
    // seconds.
    r.rows[0].room_bytes = 90 * mib;
    note_room_samples(history, 11, r);
    ASSERT_TRUE(r.rows[0].has_eta);
    EXPECT_NEAR(r.rows[0].growth_bytes_per_second, -10.0 * mib, 1);
    EXPECT_NEAR(r.rows[0].eta_seconds, 9, 1e-9);
    // After this sample the room is still below where it started (100, 90, 95). The check comes
    // after the next one, when it is back at 100.
    r.rows[0].room_bytes = 95 * mib; // growing room: no ETA
    note_room_samples(history, 12, r);
    r.rows[0].room_bytes = 100 * mib;
    note_room_samples(history, 13, r);
    EXPECT_TRUE(r.rows[0].has_growth);
    // The same row had an ETA earlier, so the old one must also be cleared and not just left
    // unset.
    EXPECT_FALSE(r.rows[0].has_eta);
}

TEST(Headroom, JsonReadsBack)
{
    EveryActor m;
    HeadroomReport r = m.gather();
    std::string json = headroom_json(r, 10);
    // The first newline found must be the last character, which allows exactly one.
    ASSERT_EQ(json.find('\n'), json.size() - 1); // one line: JSON Lines under --watch
    int rc = 0;
    // The script stands in single quotes for the shell, so it may use only double quotes itself.
    // It prints one line with the first actor's index and the number of actors, then one line per
    // actor.
    std::string out = run_with_stdin(
        "python3 -c 'import json,sys; d=json.load(sys.stdin); a=d[\"actors\"]; "
        "print(d[\"first\"], len(a)); "
        "[print(x[\"actor\"], x[\"scope\"], x[\"room_bytes\"], x[\"eta_seconds\"], "
        "x[\"growth_bytes_per_second\"], x[\"victim\"], "
        "None if x[\"pressure\"] is None else x[\"pressure\"][\"some_avg10\"]) for x in a]'",
        json, rc);
    if (rc == 127)
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(rc, 0) << out;
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 5u) << out;
    EXPECT_EQ(lines[0], "0 4");
    // None stands for JSON null: a single gather has no earlier sample, so there is neither ETA
    // nor growth. The pressure prints as 70 and not 70.0 because the JSON holds it without a
    // decimal point.
    EXPECT_EQ(lines[1], "systemd-oomd /app 0 None None {'cgroup': '/app/worker'} 70");
    EXPECT_EQ(lines[2], "memcg /app 10485760 None None {'pid': 100, 'comm': 'worker'} 70");
    EXPECT_EQ(lines[4], "kernel machine 1024000000 None None {'pid': 100, 'comm': 'worker'} 12.5");

    // Without pressure files the value must become null, which a reader can tell from a measured
    // 0.
    remove_tree(m.fm.proc.root + "/pressure");
    HeadroomReport bare = m.gather();
    std::string j = headroom_json(bare, 10);
    EXPECT_NE(j.find("\"scope\":\"machine\",\"condition\":\"MemAvailable + SwapFree gone "
                     "(approx.)\",\"room_bytes\":1024000000,\"pressure\":null"),
              std::string::npos)
        << j;
}

TEST(Headroom, PrometheusPassesPromtool)
{
    EveryActor m;
    HeadroomReport r = m.gather();
    std::string text = headroom_prometheus(r);
    EXPECT_NE(text.find("killrank_room_bytes{actor=\"memcg\",scope=\"/app\"} 10485760\n"),
              std::string::npos);
    // The kernel's avg10 is a percentage and the metric a ratio, so 12.50 becomes 0.125.
    EXPECT_NE(text.find("killrank_memory_pressure_ratio{scope=\"machine\",kind=\"some\","
                        "window=\"10s\"} 0.125\n"),
              std::string::npos);
    // The value is a constant 1 and the facts are in the labels. A cgroup victim has no pid, so
    // that label is empty and the cgroup's path stands in victim_comm.
    EXPECT_NE(text.find("killrank_first_actor_info{actor=\"systemd-oomd 400\",scope=\"/app\","
                        "victim_pid=\"\",victim_comm=\"/app/worker\"} 1\n"),
              std::string::npos);
    int rc = 0;
    // Run after the text checks, so those still count where promtool is missing and the test ends
    // as skipped.
    std::string out = run_with_stdin("promtool check metrics", text, rc);
    if (rc == 127)
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    EXPECT_EQ(rc, 0) << out;
}

TEST(Watch, SampleForms)
{
    // The first argument is whether the output is a terminal, the second whether JSON was asked
    // for. JSON wins even on a terminal.
    EXPECT_EQ(watch_form(true, false), WatchForm::terminal);
    EXPECT_EQ(watch_form(false, false), WatchForm::blocks);
    EXPECT_EQ(watch_form(true, true), WatchForm::json_lines);
    EXPECT_EQ(watch_sample_text(WatchForm::blocks, "a\nb\n", "2026-12-24T16:00:00Z"),
              "--- 2026-12-24T16:00:00Z\na\nb\n");
    EXPECT_EQ(watch_sample_text(WatchForm::json_lines, "{}\n", "x"), "{}\n");
    // The cursor goes home (\033[H) and the old text is overwritten instead of cleared first.
    // \033[K wipes the rest of each line and \033[J all below the last one, so a shorter sample
    // leaves nothing of the longer one before it. The time is not used in this form.
    EXPECT_EQ(watch_sample_text(WatchForm::terminal, "a\nb\n", "x"),
              "\033[Ha\033[K\nb\033[K\n\033[J");
}
