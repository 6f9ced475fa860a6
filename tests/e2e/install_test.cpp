// `cmake --install --strip` into a fresh prefix, as make install does: the
// stripped binary, its manual page and its menu entry land where a system
// looks for them, the page documents every option, theme, environment
// variable and exit status the program has, and the entry passes
// desktop-file-validate.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

// Puts a real `cmake --install` under test and lets outside tools judge the result. Each fixture
// test gets an install of its own in a temporary prefix, made in SetUp and removed in TearDown, so
// a test may add to the tree or uninstall it without disturbing the others. The helpers reduce
// files and program output to sets of words, which the tests look up in the manual page, the units
// or a list of system calls. What the tests do share is the build directory, where every install
// rewrites install_manifest.txt. Exit status 127 from a tool is taken to mean that it is not
// installed, and skips the rest of that test.
std::string read_text(const std::string &path)
{
    std::string text;
    // Each line gets its "\n" back, the last one too, so a search for a whole line such as
    // "\nTerminal=false\n" also matches at the end of a file. The first line has no "\n" before it
    // and needs a check of its own.
    for (const std::string &line : file_lines(path))
        text += line + "\n";
    return text;
}

// The page's words as a reader sees them: roff font changes and escaped
// hyphens undone.
std::string man_words(const std::string &source)
{
    // Fonts go first, then hyphens: `\fB\-\-json\fR` becomes `\-\-json` and then `--json`. Without
    // both steps a search for an option as the usage text spells it would miss the page's
    // marked-up form.
    std::string s = std::regex_replace(source, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(s, std::regex(R"(\\-)"), "-");
}

// Every --option and -x word of a usage text.
std::set<std::string> option_words(const std::string &usage)
{
    std::set<std::string> words;
    // An option must stand at the start of the text or after a blank, "[" or "/", so the hyphen
    // inside a word like "dry-run" starts none. Group 2 leaves that leading character out: "[-n
    // N]" gives "-n", and "--watch=1" gives "--watch" because "=" ends the name.
    std::regex option(R"((^|[\s\[/])(--?[a-z][a-z-]*))");
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it)
        words.insert((*it)[2]);
    return words;
}

std::string run_killrank(const std::string &bin, const std::vector<std::string> &args)
{
    Child app;
    if (!spawn(app, bin, args, {{"DISPLAY", "", true}}))
        return std::string();
    // The exit status is dropped and a failed start gives an empty string, so callers notice
    // either only through their checks on the text.
    wait_exit(app, 10000);
    return app.out;
}

class InstallTest : public testing::Test {
protected:
    // A fatal assertion in here makes gtest skip the test body, so the tests can rely on a
    // finished install and on KILLRANK_SOURCE_DIR being set.
    void SetUp() override
    {
        prefix = make_temp_dir();
        ASSERT_FALSE(prefix.empty());
        Child cmake;
        ASSERT_TRUE(spawn(cmake, KILLRANK_CMAKE_COMMAND,
                          {"--install", KILLRANK_BUILD_DIR, "--prefix", prefix, "--strip"}));
        ASSERT_EQ(wait_exit(cmake, 60000), 0) << cmake.err;
        const char *src = getenv("KILLRANK_SOURCE_DIR");
        // Checked before the next line, since building a std::string from a null pointer is
        // undefined.
        ASSERT_TRUE(src);
        source_page = std::string(src) + "/man/killrank.1";
    }
    void TearDown() override { remove_tree(prefix); }
    std::string prefix, source_page;
};

TEST_F(InstallTest, InstallsTheBinaryAndItsManualPage)
{
    std::string bin = prefix + "/bin/killrank";
    struct stat st;
    ASSERT_EQ(stat(bin.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The whole output is compared, so a new version number has to be changed here too.
    EXPECT_EQ(run_killrank(bin, {"--version"}), "killrank 1.0.0\n");
    std::string page = prefix + "/share/man/man1/killrank.1";
    ASSERT_EQ(stat(page.c_str(), &st), 0);
    EXPECT_EQ(read_text(page), read_text(source_page));
}

// The section names of an ELF file, from readelf (binutils, beside g++).
std::set<std::string> elf_sections(const std::string &path)
{
    Child readelf;
    std::set<std::string> names;
    // A readelf that cannot run gives the same empty set as a file without sections; callers must
    // rule that out before they conclude anything from a missing name.
    if (!spawn(readelf, "readelf", {"-S", "-W", path}) || wait_exit(readelf, 10000) != 0)
        return names;
    // With -W each section stays on one row, such as "[ 1] .interp PROGBITS ...". The name is the
    // dotted word after the "]"; the unnamed entry 0 has none and is passed over.
    std::regex section(R"(\]\s+(\.[A-Za-z0-9_.]+)\s)");
    for (std::sregex_iterator it(readelf.out.begin(), readelf.out.end(), section), end;
         it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

TEST_F(InstallTest, BinaryIsStrippedAndStillRuns)
{
    std::string bin = prefix + "/bin/killrank";
    std::set<std::string> sections = elf_sections(bin);
    // An empty set would pass all the absence checks below, so a section that stripping keeps must
    // be found first.
    ASSERT_TRUE(sections.count(".text")) << "readelf found no sections";
    for (const char *gone : {".symtab", ".debug_info", ".debug_line", ".debug_str"})
        EXPECT_FALSE(sections.count(gone)) << gone;
    // Shows that stripping made the difference: had the build no symbol table to begin with, the
    // loop above would pass even if --strip did nothing.
    EXPECT_TRUE(elf_sections(killrank_bin()).count(".symtab"))
        << "the build's own binary keeps its symbols";
    // The 14 characters are "PID", four blanks and "COMMAND". A binary that dies at once prints
    // less, and compare then gives a nonzero result.
    EXPECT_EQ(run_killrank(bin, {"--logic", "mock"}).compare(0, 14, "PID    COMMAND"), 0);
}

TEST_F(InstallTest, MenuEntryNamesTheProgramItsIconAndCategoriesAndValidates)
{
    std::string entry = prefix + "/share/applications/killrank.desktop";
    std::string text = read_text(entry);
    ASSERT_FALSE(text.empty()) << entry;
    // rfind with position 0 can match only at the very start, so the group header has to be the
    // first line.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    for (const char *line : {"Type=Application", "Name=killrank", "Exec=killrank",
                             "Icon=utilities-system-monitor", "Terminal=false",
                             "Categories=System;Monitor;"})
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    EXPECT_NE(text.find("\nComment="), std::string::npos);

    Child validate;
    ASSERT_TRUE(spawn(validate, "desktop-file-validate", {entry}));
    int rc = wait_exit(validate, 10000);
    if (rc == 127)
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    EXPECT_EQ(rc, 0) << validate.out << validate.err;
    // The validator can print warnings and hints and still exit with 0, so silence is required as
    // well.
    EXPECT_EQ(validate.out + validate.err, "");
}

TEST_F(InstallTest, ManualPageDocumentsWhatTheProgramAccepts)
{
    std::string bin = prefix + "/bin/killrank";
    std::string page = man_words(read_text(source_page));
    ASSERT_FALSE(page.empty());

    std::set<std::string> options = option_words(run_killrank(bin, {"--help"}));
    // The console has a usage text of its own; the set merges options that both texts name.
    std::set<std::string> console = option_words(run_killrank(bin, {"--logic", "run", "--help"}));
    options.insert(console.begin(), console.end());
    // Keeps the loop below from passing on nothing when --help prints no usage.
    EXPECT_GT(options.size(), 15u);
    for (const std::string &o : options)
        EXPECT_NE(page.find(o), std::string::npos) << "option " << o;

    std::string listing = run_killrank(bin, {"--theme"});
    // A theme is a line indented by exactly two blanks, with a blank after the name. The pattern
    // begins with "\n", so the listing's first line is never taken for a theme.
    std::regex theme_line(R"(\n  ([a-z-]+) )");
    int themes = 0;
    for (std::sregex_iterator it(listing.begin(), listing.end(), theme_line), end; it != end;
         ++it, ++themes)
        EXPECT_NE(page.find((*it)[1]), std::string::npos) << "theme " << (*it)[1];
    // An exact count, so a theme added or removed must be followed here; it also catches a listing
    // whose layout no longer fits the pattern.
    EXPECT_EQ(themes, 12);

    for (const char *word : {"DISPLAY", "PANELKIT_THEME", "PANELKIT_RENDER_MODE",
                             "PANELKIT_ROUNDED", "PANELKIT_NO_CACHE", "--logic mock",
                             "--logic selftest", "--logic run", "/proc/meminfo",
                             "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb",
                             "killrank: cannot open display", ".SH EXIT STATUS\n.TP\n.B 0\n"})
        EXPECT_NE(page.find(word), std::string::npos) << word;
    for (const char *status : {"\n.B 1\n", "\n.B 2\n"})
        EXPECT_NE(page.find(status), std::string::npos) << "exit status" << status;
}

// Every key the JSON outputs carry and every metric family is in the page.
TEST_F(InstallTest, ManualPageListsEveryJsonKeyAndMetric)
{
    std::string bin = prefix + "/bin/killrank";
    std::string page = man_words(read_text(source_page));
    std::string json = run_killrank(bin, {"--json", "-n", "3"}) +
                       run_killrank(bin, {"--cgroups", "--json"}) +
                       run_killrank(bin, {"--history", "--json"}) +
                       run_killrank(bin, {"--headroom", "--json"});
    std::set<std::string> keys;
    // The colon right after the closing quote tells keys from string values. The pattern needs no
    // valid document, which is why four outputs can simply be joined.
    std::regex key("\"([a-z_]+)\":");
    for (std::sregex_iterator it(json.begin(), json.end(), key), end; it != end; ++it)
        keys.insert((*it)[1]);
    EXPECT_GT(keys.size(), 25u) << json;
    for (const std::string &k : keys)
        EXPECT_NE(page.find(k), std::string::npos) << "JSON key " << k;

    const std::string metrics_file = prefix + "/m.prom";
    // The printed output is ignored; the metrics are read back from the file.
    run_killrank(bin, {"--prometheus", metrics_file});
    std::string metrics = read_text(metrics_file);
    // The Prometheus text format has one TYPE line per family, however many samples follow, so
    // counting these lines counts families.
    std::regex family("# TYPE (killrank_[a-z_]+) ");
    int families = 0;
    for (std::sregex_iterator it(metrics.begin(), metrics.end(), family), end; it != end;
         ++it, ++families)
        EXPECT_NE(page.find((*it)[1]), std::string::npos) << "metric " << (*it)[1];
    EXPECT_EQ(families, 24);
}

TEST_F(InstallTest, InstallsSystemdUnitsThatVerify)
{
    const std::string units = prefix + "/lib/systemd/system";
    std::string service = read_text(units + "/killrank.service");
    std::string timer = read_text(units + "/killrank.timer");
    ASSERT_FALSE(service.empty());
    ASSERT_FALSE(timer.empty());
    // The service names the binary of this prefix and the path Debian's
    // node exporter reads; the timer starts it every minute.
    EXPECT_NE(service.find("\nExecStart=" + prefix + "/bin/killrank --prometheus "
                           "/var/lib/prometheus/node-exporter/killrank.prom"),
              std::string::npos)
        << service;
    EXPECT_NE(timer.find("\nOnCalendar=minutely\n"), std::string::npos) << timer;

    // The service's command, pointed at a directory of the test's, writes
    // the metrics file.
    std::smatch exec;
    // The match refers into `service`, which must stay unchanged until exec[1] has been copied
    // into `line`.
    ASSERT_TRUE(std::regex_search(service, exec, std::regex("\nExecStart=([^\n]*)\n")));
    std::vector<std::string> words;
    std::string line = exec[1], word;
    // Splitting at blanks is enough only while the prefix has none; UnitsVerifyForAnyPrefix covers
    // the quoted form of the command.
    for (std::istringstream in(line); in >> word;)
        words.push_back(word);
    // The program, --prometheus and the output path. This also guards words[0] and the range after
    // it.
    ASSERT_GE(words.size(), 3u);
    const std::string textfiles = prefix + "/textfile";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    for (std::string &w : words)
        if (w.compare(0, 34, "/var/lib/prometheus/node-exporter/") == 0)
            w = textfiles + "/" + w.substr(34);
    Child run;
    ASSERT_TRUE(spawn(run, words[0], {words.begin() + 1, words.end()}, {{"DISPLAY", "", true}}));
    EXPECT_EQ(wait_exit(run, 30000), 0) << run.err;
    // The leading "\n" asks for a sample line; in the HELP and TYPE lines the name comes after a
    // blank.
    EXPECT_NE(read_text(textfiles + "/killrank.prom").find("\nkillrank_scan_processes "),
              std::string::npos);
    EXPECT_FALSE(read_text(prefix + "/share/killrank/killrank-alerts.yml").empty());

    // verify also looks for the man page that Documentation= names.
    Child verify;
    ASSERT_TRUE(spawn(verify, "systemd-analyze",
                      {"verify", units + "/killrank.service", units + "/killrank.timer"},
                      {{"MANPATH", prefix + "/share/man"}}));
    int rc = wait_exit(verify, 60000);
    if (rc == 127)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    EXPECT_EQ(rc, 0) << verify.err;
    EXPECT_EQ(verify.err, "") << "unknown keys and bad values are only warnings";
}

// The figure `systemd-analyze security` gives a unit file, -1 when it cannot
// be had (no systemd-analyze, or one too old for --offline).
double exposure_of(const std::string &unit, std::string &report)
{
    Child security;
    if (!spawn(security, "systemd-analyze", {"security", "--offline=true", unit}))
        return -1;
    wait_exit(security, 60000);
    // Filled before the search, so the caller can show what the tool said even when no figure is
    // found.
    report = security.out + security.err;
    std::smatch m;
    // `[^:]*` steps over the unit's name: "... level for killrank.service: 1.8 OK" gives 1.8. The
    // pattern admits no minus sign, so -1 cannot be mistaken for a figure.
    if (!std::regex_search(report, m, std::regex("Overall exposure level for [^:]*: ([0-9.]+)")))
        return -1;
    return std::stod(m[1]);
}

// The service's sandbox: only the capabilities it needs, a read-only system
// but for the textfile directory, no devices but the kernel log, no network,
// a system call filter; and its command still writes the metrics file with
// nothing but those capabilities and no way to gain others.
TEST_F(InstallTest, ServiceRunsInASandbox)
{
    const std::string unit = prefix + "/lib/systemd/system/killrank.service";
    std::string service = read_text(unit);
    // In the two path settings a leading "-" tells systemd to ignore a path that does not exist.
    // The 50 second limit ends a slow run before the timer's next minute.
    for (const char *line :
         {"CapabilityBoundingSet=CAP_SYS_PTRACE CAP_DAC_READ_SEARCH CAP_SYSLOG",
          "ProtectSystem=strict", "ReadWritePaths=-/var/lib/prometheus/node-exporter",
          "PrivateDevices=yes", "BindReadOnlyPaths=-/dev/kmsg", "ProtectClock=yes",
          "RestrictNamespaces=yes", "SystemCallFilter=@system-service", "NoNewPrivileges=yes",
          "TimeoutStartSec=50", "PrivateNetwork=yes"})
        EXPECT_NE(service.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    std::string report;
    double exposure = exposure_of(unit, report);
    if (exposure < 0)
        GTEST_SKIP() << "systemd-analyze security --offline is not available\n" << report;
    // A lower figure means a tighter sandbox, so a setting dropped from the unit pushes it up
    // towards the limit.
    EXPECT_LE(exposure, 2.0) << report; // 6.8 without the sandbox

    Child setpriv;
    const std::string textfiles = prefix + "/textfile";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    ASSERT_TRUE(spawn(setpriv, "setpriv",
                      {"--no-new-privs", "--bounding-set=-all,+sys_ptrace,+dac_read_search,+syslog",
                       "--inh-caps=-all", prefix + "/bin/killrank", "--prometheus",
                       textfiles + "/killrank.prom", "-n", "10"},
                      {{"DISPLAY", "", true}}));
    int rc = wait_exit(setpriv, 30000);
    if (rc == 127)
        GTEST_SKIP() << "setpriv is not installed (Debian package util-linux)";
    EXPECT_EQ(rc, 0) << setpriv.err;
    EXPECT_NE(read_text(textfiles + "/killrank.prom").find("\nkillrank_scan_processes "),
              std::string::npos);
}

// The system calls of a group as systemd-analyze lists them, groups
// within it expanded.
std::set<std::string> syscalls_of(const std::map<std::string, std::vector<std::string>> &groups,
                                  const std::string &group)
{
    std::set<std::string> calls;
    auto it = groups.find(group);
    // A group missing from the listing counts as empty; the caller's check on the size of the
    // allowed set catches a listing that was not understood.
    if (it == groups.end())
        return calls;
    for (const std::string &member : it->second) {
        // Safe to index because the parser stores no empty member. The recursion ends only because
        // no group contains itself, directly or through another.
        if (member[0] == '@') {
            std::set<std::string> inner = syscalls_of(groups, member);
            calls.insert(inner.begin(), inner.end());
        } else {
            calls.insert(member);
        }
    }
    return calls;
}

// The service's command, traced: every system call it makes is one its
// SystemCallFilter= lines allow, so the filter cannot end a run.
TEST_F(InstallTest, ServiceCommandStaysWithinItsSystemCallFilter)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime makes calls of its own, and its leak check
    // cannot run under ptrace: the plain build answers for the program.
    GTEST_SKIP() << "a sanitizer build's system calls are its runtime's";
#endif
    std::string service = read_text(prefix + "/lib/systemd/system/killrank.service");
    std::set<std::string> allowed_groups, denied_groups;
    std::smatch m;
    for (std::string rest = service;
         std::regex_search(rest, m, std::regex("\nSystemCallFilter=(~?)([^\n]*)"));
         rest = m.suffix()) {
        std::istringstream words(m[2].str());
        for (std::string g; words >> g;)
            (m[1].length() ? denied_groups : allowed_groups).insert(g);
    }
    // Also proves that the lines were found and parsed; with no allowed group the checks below
    // would mean nothing.
    ASSERT_EQ(allowed_groups, std::set<std::string>{"@system-service"});

    Child listing;
    ASSERT_TRUE(spawn(listing, "systemd-analyze", {"syscall-filter"}));
    if (wait_exit(listing, 30000) != 0)
        GTEST_SKIP() << "systemd-analyze syscall-filter is not available";
    std::map<std::string, std::vector<std::string>> groups;
    std::string current;
    for (const std::string &line : split_lines(listing.out)) {
        // A group's name starts in the first column and its members follow, indented by four
        // blanks. An indented "#" line is the group's description and is left out, and the size
        // check keeps empty members away.
        if (!line.empty() && line[0] == '@')
            current = line.substr(0, line.find(' '));
        else if (!current.empty() && line.size() > 4 && line.compare(0, 4, "    ") == 0 &&
                 line[4] != '#')
            groups[current].push_back(line.substr(4));
    }
    std::set<std::string> allowed, denied;
    for (const std::string &g : allowed_groups) {
        std::set<std::string> calls = syscalls_of(groups, g);
        allowed.insert(calls.begin(), calls.end());
    }
    for (const std::string &g : denied_groups) {
        std::set<std::string> calls = syscalls_of(groups, g);
        denied.insert(calls.begin(), calls.end());
    }
    ASSERT_GT(allowed.size(), 100u) << listing.out.substr(0, 400);

    const std::string trace = prefix + "/trace", textfiles = prefix + "/textfile";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    Child strace;
    // strace exits with the traced program's own status, so 0 means killrank succeeded. -f follows
    // threads and children and puts a process id before each line of the trace file, which the
    // pattern below expects.
    ASSERT_TRUE(spawn(strace, "strace",
                      {"-f", "-qq", "-o", trace, prefix + "/bin/killrank", "--prometheus",
                       textfiles + "/killrank.prom", "-n", "10"},
                      {{"DISPLAY", "", true}}));
    int rc = wait_exit(strace, 60000);
    if (rc == 127)
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    ASSERT_EQ(rc, 0) << strace.err;
    std::set<std::string> used;
    for (const std::string &line : file_lines(trace)) {
        std::smatch call;
        // "1234 openat(" gives "openat". Signal, exit and "<... resumed>" lines do not match; an
        // interrupted call is still counted from its first, unfinished line.
        if (std::regex_search(line, call, std::regex("^[0-9]+ +([a-z0-9_]+)\\(")))
            used.insert(call[1]);
    }
    EXPECT_GT(used.size(), 10u);
    for (const std::string &call : used) {
        // Both checks are needed, since a denied group may take away calls that @system-service
        // includes.
        EXPECT_TRUE(allowed.count(call)) << call << " is not in the allowed groups";
        EXPECT_FALSE(denied.count(call)) << call << " is in a denied group";
    }
}

// A prefix with blanks and a percent sign still gives a unit that verifies
// and names the installed binary; under one systemd cannot run a binary from
// (a quote in it) the units are left out with a warning.
TEST_F(InstallTest, UnitsVerifyForAnyPrefix)
{
    // Lies inside the fixture's prefix, so TearDown removes this second install too.
    const std::string odd = prefix + "/opt dir/100% x";
    Child cmake;
    ASSERT_TRUE(spawn(cmake, KILLRANK_CMAKE_COMMAND,
                      {"--install", KILLRANK_BUILD_DIR, "--prefix", odd, "--strip"}));
    ASSERT_EQ(wait_exit(cmake, 60000), 0) << cmake.err;
    const std::string units = odd + "/lib/systemd/system";
    std::string service = read_text(units + "/killrank.service");
    // Blanks would split the command into words, hence the quotes; "%" starts a specifier in unit
    // files, so "100% x" must appear as "100%% x".
    EXPECT_NE(service.find("\nExecStart=\"" + prefix + "/opt dir/100%% x/bin/killrank\" "
                           "--prometheus "),
              std::string::npos)
        << service;
    Child verify;
    ASSERT_TRUE(spawn(verify, "systemd-analyze",
                      {"verify", units + "/killrank.service", units + "/killrank.timer"},
                      {{"MANPATH", odd + "/share/man"}}));
    int rc = wait_exit(verify, 60000);
    if (rc == 127)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    EXPECT_EQ(rc, 0) << verify.err;
    EXPECT_EQ(verify.err, "");

    const std::string quoted = prefix + "/it's";
    Child refused;
    ASSERT_TRUE(spawn(refused, KILLRANK_CMAKE_COMMAND,
                      {"--install", KILLRANK_BUILD_DIR, "--prefix", quoted}));
    // Leaving the units out is a warning, not a failure: the install still ends with 0 and the
    // binary is in place.
    EXPECT_EQ(wait_exit(refused, 60000), 0) << refused.err;
    EXPECT_NE(refused.err.find("killrank.service and killrank.timer are not installed"),
              std::string::npos)
        << refused.err;
    struct stat st;
    EXPECT_EQ(stat((quoted + "/bin/killrank").c_str(), &st), 0);
    EXPECT_NE(stat((quoted + "/lib/systemd/system/killrank.service").c_str(), &st), 0);
}

// make uninstall takes away every file make install put, and the
// directory only killrank's files were in; the prefix's own stay.
TEST_F(InstallTest, UninstallRemovesWhatInstallPut)
{
    // cmake writes the path of each installed file here and replaces the list at every install, so
    // no other install from this build directory may come between SetUp and this read.
    const std::string manifest = std::string(KILLRANK_BUILD_DIR) + "/install_manifest.txt";
    std::vector<std::string> installed = file_lines(manifest);
    ASSERT_GE(installed.size(), 6u);
    for (const std::string &path : installed)
        ASSERT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
    Child make;
    ASSERT_TRUE(spawn(make, "make",
                      {"-s", "-C", getenv("KILLRANK_SOURCE_DIR"), "uninstall",
                       std::string("RELEASE_BUILD=") + KILLRANK_BUILD_DIR}));
    ASSERT_EQ(wait_exit(make, 60000), 0) << make.err;
    struct stat st;
    for (const std::string &path : installed)
        EXPECT_NE(lstat(path.c_str(), &st), 0) << path << " is still there";
    EXPECT_NE(lstat((prefix + "/share/killrank").c_str(), &st), 0);
    EXPECT_EQ(lstat((prefix + "/share/man/man1").c_str(), &st), 0);
}

TEST_F(InstallTest, ManualPageFormatsWithoutWarnings)
{
    Child groff;
    // -z drops the formatted page and -ww turns on all warnings. These go to stderr without
    // changing the exit status, so the test checks both.
    ASSERT_TRUE(spawn(groff, "groff", {"-man", "-ww", "-z", source_page}));
    int rc = wait_exit(groff, 30000);
    if (rc == 127)
        GTEST_SKIP() << "groff is not installed";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(groff.err, "");
}

} // namespace
