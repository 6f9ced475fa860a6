// The JSON and Prometheus writers on process and cgroup names of any bytes:
// the text is valid UTF-8 with no raw control byte, and a small decoder
// written here, independently of the writers, reads each name back as the
// bytes made valid UTF-8. Input: the name, a zero byte, the cgroup path.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8_text.h"
#include "fuzz/fuzz_support.h"
#include "report/machine_output.h"

namespace {

// The JSON string literal that starts at text[at] (its opening quote),
// decoded; `ok` false when it is malformed or holds a raw control byte.
std::string json_literal(const std::string &text, size_t at, bool &ok)
{
    std::string out;
    ok = at < text.size() && text[at] == '"';
    for (size_t i = at + 1; ok && i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"')
            return out;
        if (c < 0x20) {
            ok = false;
        } else if (c != '\\') {
            out += static_cast<char>(c);
        } else if (++i < text.size()) {
            const char *plain = strchr("\"\\/bfnrt", text[i]);
            if (plain && *plain) {
                out += "\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"];
            } else if (text[i] == 'u' && i + 4 < text.size()) {
                unsigned long v = strtoul(text.substr(i + 1, 4).c_str(), nullptr, 16);
                ok = v < 0x80; // the writer escapes nothing else this way
                out += static_cast<char>(v);
                i += 4;
            } else {
                ok = false;
            }
        }
    }
    ok = false; // no closing quote
    return out;
}

// The labels of a sample line, name{k="v",...} value, decoded in order;
// `ok` false when the set is malformed.
std::vector<std::pair<std::string, std::string>> labels_of(const std::string &line, bool &ok)
{
    std::vector<std::pair<std::string, std::string>> labels;
    size_t i = line.find('{');
    ok = i != std::string::npos;
    while (ok && i < line.size() && line[i] != '}') {
        size_t eq = line.find("=\"", i + 1);
        ok = eq != std::string::npos;
        if (!ok)
            break;
        std::string key = line.substr(i + 1, eq - i - 1), value;
        for (i = eq + 2; ok && i < line.size() && line[i] != '"'; i++) {
            if (line[i] != '\\') {
                value += line[i];
            } else if (++i < line.size()) {
                ok = line[i] == '\\' || line[i] == '"' || line[i] == 'n';
                value += line[i] == 'n' ? '\n' : line[i];
            }
        }
        ok = ok && i + 1 < line.size() && (line[i + 1] == ',' || line[i + 1] == '}');
        labels.emplace_back(key, value);
        i++;
    }
    ok = ok && i < line.size() && line.compare(i, 2, "} ") == 0;
    return labels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t zero = in.find('\0');
    std::string comm = in.substr(0, std::min<size_t>(zero, 255));
    std::string cgroup = zero == std::string::npos ? "" : in.substr(zero + 1);

    RankedScan scan;
    scan.total_pages = 1000;
    RankedProcess r{}; // the name's NUL terminator included
    r.entry.pid = 42;
    memcpy(r.entry.comm, comm.data(), comm.size());
    r.badness.never = NeverPicked::none;
    r.memcg = cgroup;
    scan.top.push_back(r);
    scan.cgroup.path = cgroup;
    CgroupRanking cg;
    cg.info.path = cgroup;
    cg.info.limited = true;
    cg.info.limit_bytes = 1 << 20;
    cg.info.usage_bytes = 1 << 19;
    cg.first = r;
    cg.has_first = true;
    OutputContext ctx;
    ctx.cgroup_ranking = true;
    const std::string want_comm = valid_utf8(comm), want_cgroup = valid_utf8(cgroup);

    for (const std::string &json : {json_ranking(scan, ctx), json_cgroups(scan, {cg}, ctx)}) {
        FUZZ_CHECK(valid_utf8(json) == json, "JSON is not valid UTF-8");
        FUZZ_CHECK(json.find('\n') == json.size() - 1, "JSON is not one line");
        size_t at = json.find("\"comm\":");
        FUZZ_CHECK(at != std::string::npos, "no comm key");
        bool ok = false;
        FUZZ_CHECK(json_literal(json, at + 7, ok) == want_comm && ok, "comm read back differs");
        at = json.find("\"path\":");
        FUZZ_CHECK(at != std::string::npos, "no path key");
        FUZZ_CHECK(json_literal(json, at + 7, ok) == want_cgroup && ok, "path read back differs");
    }

    const Workload workload = workload_of(cgroup);
    std::string text = prometheus_metrics(scan, {cg}, ctx);
    FUZZ_CHECK(valid_utf8(text) == text, "metrics are not valid UTF-8");
    size_t start = 0;
    int samples = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        FUZZ_CHECK(end != std::string::npos, "last line without its newline");
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 2, "# ") == 0 || line.compare(0, 14, "killrank_scan_") == 0)
            continue; // the scan's figures carry no label
        FUZZ_CHECK(line.compare(0, 9, "killrank_") == 0, "sample of a foreign name: " + line);
        bool ok = false;
        std::vector<std::pair<std::string, std::string>> labels = labels_of(line, ok);
        FUZZ_CHECK(ok, "malformed label set: " + line);
        std::vector<std::pair<std::string, std::string>> want = {{"cgroup", want_cgroup}};
        if (line.compare(0, 17, "killrank_process_") == 0)
            want = {{"pid", "42"}, {"comm", want_comm}, {"cgroup", want_cgroup}};
        // The unit and container the path shows, where it shows them.
        if (!workload.unit.empty())
            want.push_back({"unit", valid_utf8(workload.unit)});
        if (!workload.container.empty())
            want.push_back({"container", valid_utf8(workload.container)});
        FUZZ_CHECK(labels == want, "labels read back differ: " + line);
        samples++;
    }
    // Six process families; the cgroup's usage, limit and ratio (its OOM
    // kills were not read, so they have no sample).
    FUZZ_CHECK(samples == 6 + 3, "one sample per family");
    return 0;
}
