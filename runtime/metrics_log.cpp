// The metrics log; see metrics_log.h. Rows are built whole in a string and
// written with one write(2) under the file's lock (append_csv_locked), so
// that a row is either on disk after the call or counted as a failed write,
// and another process sharing the file never splits it or doubles the header.
#include "runtime/metrics_log.h"

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "ranking/meminfo.h"


std::string MetricsLog::header() const
{
    std::string line = "timestamp,app,event";
    for (const std::string &name : columns)
        line += "," + name;
    return line;
}

std::string MetricsLog::format_row(const std::vector<std::string> &values,
                                   const std::string &event) const
{
    std::string row = csv_timestamp() + "," + app + "," + event;
    for (size_t i = 0; i < columns.size(); i++)
        row += "," + (i < values.size() ? values[i] : std::string());
    return row + "\n";
}

namespace {

// The header check, the open and the header of a new or empty file; null
// with `error` set on failure.
FILE *open_log_file(const std::string &path, const std::string &expected, std::string &error)
{
    make_parent_dirs(path);
    HeaderCheck check = check_csv_header(path, expected, false);
    if (check.probe == HeaderProbe::different) {
        error = "logging file " + path + " exists with different header '" + check.first_line +
                "', expected '" + expected + "'; refusing to append/truncate";
        return nullptr;
    }
    if (check.probe == HeaderProbe::unreadable) {
        error = "cannot open logging file " + path + ": " + strerror(errno);
        return nullptr;
    }
    FILE *f = open_csv_log(path);
    if (!f) {
        error = "cannot open logging file " + path + ": " + strerror(errno);
        return nullptr;
    }
    // The header (for a new or empty file) and a newline ending a cut last
    // line are written now, under the lock, after the first line was read
    // again there: another process may have written it since the check.
    CsvAppend written = append_csv_locked(f, expected, "", true, false);
    if (!written.ok) {
        if (written.refused)
            error = "logging file " + path + " exists with different header '" +
                    written.first_line + "', expected '" + expected +
                    "'; refusing to append/truncate";
        else
            error = "cannot write logging file " + path + ": " + strerror(written.error_number);
        fclose(f);
        return nullptr;
    }
    return f;
}

} // namespace

bool MetricsLog::open(const std::string &log_path, const std::string &app_name,
                      const std::vector<std::string> &column_names, std::string &error)
{
    path = log_path;
    app = app_name;
    columns = column_names;
    FILE *f = open_log_file(path, header(), error);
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
    FILE *f = open_log_file(path, header(), error);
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
    // A file emptied in place since the last row (copytruncate) gets its
    // header again before this row.
    CsvAppend written = append_csv_locked(file, header(), format_row(values, event), false, false);
    if (written.ok)
        return true;
    failed_writes++;
    write_error = "cannot write logging file " + path + ": " + strerror(written.error_number);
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

std::vector<std::string> read_meminfo_columns(const std::string &path)
{
    MeminfoFigures m;
    std::string ignored;
    read_meminfo(path, m, ignored); // unreadable: every figure missing
    auto text = [](long long kb) { return std::to_string(kb == -1 ? 0 : kb); };
    return {text(m.mem_available_kb), text(m.mem_free_kb), text(m.swap_free_kb)};
}
