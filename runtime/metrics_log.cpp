// The metrics log; see metrics_log.h. Rows are built whole in a string and
// written with one write(2) under the file's lock (base/csv_log.h), so
// that a row is either on disk after the call or counted as a failed write,
// and another process sharing the file never splits it or doubles the header.
#include "runtime/metrics_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/csv_log.h"
#include "ranking/meminfo.h"

namespace {

// The kind the record's fields declare: a first line loses its trailing CR
// and LF characters before it is compared.
CsvLogKind kind_of(const MetricsLog &log)
{
    CsvLogKind kind;
    kind.columns = log.columns;
    kind.cut_at_first_line_end = false;
    return kind;
}

// The open, the header check and the header of a new or empty file, in one
// step of the CSV module; null with `error` set on failure.
FILE *open_log_file(const MetricsLog &log, std::string &error)
{
    FILE *f = nullptr;
    CsvResult opened = csv_log_open(log.path, kind_of(log), "", f);
    if (opened.status != CsvStatus::ok)
        error = csv_failure_text(log.path, kind_of(log), opened);
    return f;
}

} // namespace

std::string MetricsLog::header() const { return csv_header(kind_of(*this)); }

std::string MetricsLog::format_row(const std::vector<std::string> &values,
                                   const std::string &event) const
{
    return csv_row(kind_of(*this), app, event, values);
}

bool MetricsLog::open(const std::string &log_path, const std::string &app_name,
                      const std::vector<std::string> &column_names, std::string &error)
{
    path = log_path;
    app = app_name;
    columns = column_names;
    FILE *f = open_log_file(*this, error);
    if (!f)
        return false;
    file = f;
    closed = false;
    return true;
}

bool MetricsLog::reopen(std::string &error)
{
    if (!file || closed)
        return true;
    FILE *f = open_log_file(*this, error);
    if (!f)
        return false;
    fclose(file);
    file = f;
    return true;
}

bool MetricsLog::append_row(const std::vector<std::string> &values, const std::string &event)
{
    if (!file)
        return true;
    // The module repairs first: a file deleted since the last row is
    // replaced by the one at the path, an emptied or cut header is written again.
    CsvResult written = csv_log_append(file, path, kind_of(*this), format_row(values, event));
    if (written.status == CsvStatus::ok)
        return true;
    failed_writes++;
    write_error = csv_failure_text(path, kind_of(*this), written);
    return false;
}

bool MetricsLog::shut_down()
{
    std::lock_guard<std::mutex> lock(metrics_mutex());
    if (!file || closed)
        return true;
    bool ok = append_row({}, "shutdown");
    if (fclose(file) != 0 && ok) {
        failed_writes++;
        write_error = "cannot write logging file " + path + ": " + strerror(errno);
        ok = false;
    }
    file = nullptr;
    closed = true;
    return ok;
}

MetricsLog::~MetricsLog()
{
    if (!file || closed)
        return;
    append_row({}, "shutdown");
    fclose(file);
    file = nullptr;
    closed = true;
}

MetricsLog &metrics_log()
{
    static MetricsLog *log = new MetricsLog;
    return *log;
}

std::mutex &metrics_mutex()
{
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

std::vector<std::string> meminfo_columns(const MeminfoFigures &m)
{
    auto text = [](long long kb) { return std::to_string(kb == -1 ? 0 : kb); };
    return {text(m.mem_available_kb), text(m.mem_free_kb), text(m.swap_free_kb)};
}

std::vector<std::string> read_meminfo_columns(const std::string &path)
{
    MeminfoFigures m;
    std::string ignored;
    read_meminfo(path, m, ignored); // unreadable: every figure missing
    return meminfo_columns(m);
}

MemorySample read_memory_sample(const std::string &meminfo_path, const std::string &pressure_path)
{
    MemorySample sample;
    std::string ignored;
    if (!read_meminfo(meminfo_path, sample.meminfo, ignored))
        sample.meminfo = MeminfoFigures(); // unreadable: every figure missing
    if (!pressure_path.empty())
        sample.pressure_read = read_pressure(pressure_path, sample.pressure);
    return sample;
}

bool open_sample_share(SampleShare &share)
{
    if (share.wake[0] >= 0)
        return true;
    return pipe2(share.wake, O_CLOEXEC | O_NONBLOCK) == 0;
}

void publish_sample(SampleShare &share, const MemorySample &sample)
{
    {
        std::lock_guard<std::mutex> hold(share.lock);
        share.latest = sample;
        share.fresh = true;
    }
    char byte = 1;
    // A full pipe already wakes the reader: nothing is lost by a failed write.
    ssize_t written = share.wake[1] >= 0 ? write(share.wake[1], &byte, 1) : 0;
    (void)written;
}

bool take_sample(SampleShare &share, MemorySample &out)
{
    char bytes[64];
    if (share.wake[0] >= 0)
        while (read(share.wake[0], bytes, sizeof(bytes)) > 0) {
        }
    std::lock_guard<std::mutex> hold(share.lock);
    if (!share.fresh)
        return false;
    out = share.latest;
    share.fresh = false;
    return true;
}
