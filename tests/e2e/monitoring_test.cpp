// The road from killrank to a graph: the real binary writes its metrics into
// a textfile directory; a real node exporter (only its textfile collector,
// on a free loopback port) serves them without a scrape error; a real
// Prometheus server (loopback, temporary storage, scraping every second)
// stores them and answers instant queries, the README's alert among them,
// through its HTTP API. Every server is this test's own child, ended by pid.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

// A port nobody listens on now; the server is started on it right after.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// One HTTP/1.0 GET to 127.0.0.1:port; the status code (0 when no answer
// came within `timeout_ms`) and the body.
int http_get(int port, const std::string &target, std::string &body, int timeout_ms = 2000)
{
    body.clear();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                break;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    size_t head_end = reply.find("\r\n\r\n");
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 && reply.compare(0, 9, "HTTP/1.0 ") != 0)
        return 0;
    if (head_end != std::string::npos)
        body = reply.substr(head_end + 4);
    return atoi(reply.c_str() + 9);
}

std::string url_encoded(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '_' || c == '-' || c == '.')
            out += static_cast<char>(c);
        else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// A server of ours on a free port: started, then polled at `probe` until it
// answers 200 and `ready` holds for the body. A server that dies early (its
// port taken meanwhile) is started again on another port, twice at most.
struct Server {
    Child child;
    int port = -1;
    ~Server() { kill_child(child); }
};

bool start_server(Server &s, const std::string &program,
                  const std::function<std::vector<std::string>(int)> &args,
                  const std::string &probe, const std::function<bool(const std::string &)> &ready,
                  int timeout_ms, std::string &why)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        s.port = free_port();
        if (!spawn(s.child, program, args(s.port))) {
            why = "cannot start " + program;
            return false;
        }
        Clock::time_point start = Clock::now();
        std::string body;
        while (alive(s.child)) {
            pump(s.child, 0); // keep its log pipes from filling up
            if (http_get(s.port, probe, body) == 200 && ready(body))
                return true;
            if (Clock::now() - start > std::chrono::milliseconds(timeout_ms)) {
                why = program + " did not get ready at " + probe + "; it said:\n" + s.child.err +
                      "\nlast answer:\n" + body;
                return false;
            }
            pump(s.child, 100);
        }
        if (wait_exit(s.child, 1000) == 127) {
            why = program + " is not installed";
            return false;
        }
        why = program + " ended early:\n" + s.child.err;
    }
    return false;
}

} // namespace

// The value of the sample line that starts with `series ` in exposition text.
std::string sample_value(const std::string &text, const std::string &series)
{
    size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos)
        return "";
    at += series.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

TEST(Monitoring, NodeExporterServesTheFileAndPrometheusAnswersQueries)
{
    std::string dir = make_temp_dir();
    std::string textfiles = dir + "/textfile";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    struct Cleanup {
        std::string dir;
        ~Cleanup() { remove_tree(dir); }
    } cleanup{dir};

    Child run;
    ASSERT_TRUE(spawn_killrank(run, {"--prometheus", textfiles + "/killrank.prom", "-n", "5"},
                               {{"DISPLAY", "", true}}));
    ASSERT_EQ(wait_exit(run, 30000), 0) << run.err;
    const std::string file = read_file(textfiles + "/killrank.prom");
    const std::string processes = sample_value(file, "killrank_scan_processes");
    ASSERT_FALSE(processes.empty()) << file;

    Server exporter;
    std::string why;
    bool up = start_server(
        exporter, "prometheus-node-exporter",
        [&](int port) {
            return std::vector<std::string>{
                "--collector.disable-defaults", "--collector.textfile",
                "--collector.textfile.directory=" + textfiles,
                "--web.listen-address=127.0.0.1:" + std::to_string(port)};
        },
        "/metrics", [](const std::string &) { return true; }, 15000, why);
    if (!up && why.find("not installed") != std::string::npos)
        GTEST_SKIP() << why << " (Debian package prometheus-node-exporter)";
    ASSERT_TRUE(up) << why;
    std::string metrics;
    ASSERT_EQ(http_get(exporter.port, "/metrics", metrics), 200);
    EXPECT_EQ(sample_value(metrics, "node_textfile_scrape_error"), "0") << metrics;
    EXPECT_EQ(sample_value(metrics, "killrank_scan_processes"), processes);
    EXPECT_NE(metrics.find("\nkillrank_process_oom_score{cgroup=\""), std::string::npos)
        << metrics;

    const std::string config = dir + "/prometheus.yml";
    const char *source = getenv("KILLRANK_SOURCE_DIR");
    ASSERT_TRUE(source);
    const std::string rules = std::string(source) + "/contrib/killrank-alerts.yml";
    Server prometheus;
    std::string query = "/api/v1/query?query=killrank_scan_processes";
    up = start_server(
        prometheus, "prometheus",
        [&](int port) {
            write_file(config, "global:\n"
                               "  scrape_interval: 1s\n"
                               "  evaluation_interval: 1s\n"
                               "rule_files:\n"
                               "  - " + rules + "\n"
                               "scrape_configs:\n"
                               "  - job_name: node\n"
                               "    static_configs:\n"
                               "      - targets: ['127.0.0.1:" +
                                   std::to_string(exporter.port) + "']\n");
            return std::vector<std::string>{
                "--config.file=" + config, "--storage.tsdb.path=" + dir + "/data",
                "--web.listen-address=127.0.0.1:" + std::to_string(port)};
        },
        query,
        [&](const std::string &body) {
            return body.find("\"__name__\":\"killrank_scan_processes\"") != std::string::npos;
        },
        45000, why);
    if (!up && why.find("not installed") != std::string::npos)
        GTEST_SKIP() << why << " (Debian package prometheus)";
    ASSERT_TRUE(up) << why;
    std::string answer;
    ASSERT_EQ(http_get(prometheus.port, query, answer), 200);
    EXPECT_NE(answer.find("\"status\":\"success\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"job\":\"node\""), std::string::npos) << answer;
    EXPECT_NE(answer.find(",\"" + processes + "\"]"), std::string::npos) << answer;

    // The process nearest to an OOM kill, as the README graphs it.
    const std::string top = "topk(1, killrank_process_oom_score)";
    ASSERT_EQ(http_get(prometheus.port, "/api/v1/query?query=" + url_encoded(top), answer), 200);
    EXPECT_NE(answer.find("\"pid\":\""), std::string::npos) << answer;
    // The shipped alerting rules loaded (a bad file would have stopped the
    // server) and their expressions answer.
    ASSERT_EQ(http_get(prometheus.port, "/api/v1/rules", answer), 200);
    for (const char *name : {"MemoryCgroupNearItsLimit", "MemoryCgroupOomKill",
                             "KillrankMetricsStale", "OomKill", "MachineWideOomKill",
                             "CgroupOomKillInKernelLog"})
        EXPECT_NE(answer.find(std::string("\"name\":\"") + name + "\""), std::string::npos)
            << name << answer;
    const std::string stale = "time() - node_textfile_mtime_seconds{file=~\".*killrank\\\\.prom\"}";
    ASSERT_EQ(http_get(prometheus.port, "/api/v1/query?query=" + url_encoded(stale), answer), 200)
        << answer;
    EXPECT_NE(answer.find("killrank.prom\""), std::string::npos) << answer;
}

// The shipped alerting rules pass promtool's check, and their unit tests
// (tests/e2e/alerts_test.yml: the OOM kill alerts fire after a kill and stop
// a quarter hour later) pass promtool's rule tests.
TEST(Monitoring, AlertRulesPassPromtoolAndTheirTests)
{
    const char *source = getenv("KILLRANK_SOURCE_DIR");
    ASSERT_TRUE(source);
    const std::string rules = std::string(source) + "/contrib/killrank-alerts.yml";
    const std::string tests = std::string(source) + "/tests/e2e/alerts_test.yml";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"check", "rules", rules},
          std::vector<std::string>{"test", "rules", tests}}) {
        Child promtool;
        ASSERT_TRUE(spawn(promtool, "promtool", args));
        int rc = wait_exit(promtool, 60000);
        if (rc == 127)
            GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
        EXPECT_EQ(rc, 0) << args[0] << "\n" << promtool.out << promtool.err;
        EXPECT_NE(promtool.out.find("SUCCESS"), std::string::npos) << promtool.out;
    }
}
