// JSON as python3's json module reads it, for tests of killrank's --json:
// one "path=value" entry per field, the value re-encoded by json.dumps
// (sort_keys, ASCII escapes), so a test compares plain strings.
#pragma once

#include <map>
#include <string>

// Top-level keys by name ("processes_scanned"); the members of each object
// in the "processes", "cgroups" and "kills" arrays as "p<i>.<key>", "c<i>.<key>"
// and "k<i>.<key>".
// `problem` is empty when python3 read the text as JSON, else what it said.
std::map<std::string, std::string> json_fields(const std::string &json, std::string &problem);
