// json_fields: python3 reads the text and prints the flat listing.
#include "tests/ranking/json_fields.h"

#include <cstdio>

#include "tests/x11/xvfb.h"

namespace {

// An array's first letter and the object's index start each path, so {"kills":[{"pid":5}]} prints
// k0.pid=5. An absent array counts as empty, and the last loop leaves lists out.
const char *const flatten =
    "import json,sys\n"
    "d=json.load(open(sys.argv[1]))\n"
    "for k in ('processes','cgroups','kills'):\n"
    "  for i,p in enumerate(d.get(k,[])):\n"
    "    for f in sorted(p): print('%s%d.%s=%s'%(k[0],i,f,json.dumps(p[f],sort_keys=True)))\n"
    "for f in sorted(d):\n"
    "  if not isinstance(d[f],list): print('%s=%s'%(f,json.dumps(d[f],sort_keys=True)))\n";

} // namespace

std::map<std::string, std::string> json_fields(const std::string &json, std::string &problem)
{
    std::map<std::string, std::string> fields;
    problem.clear();
    std::string dir = make_temp_dir();
    write_file(dir + "/out.json", json);
    write_file(dir + "/flatten.py", flatten);
    std::string command = "python3 " + dir + "/flatten.py " + dir + "/out.json 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string all;
    char line[65536];
    while (p && fgets(line, sizeof line, p)) {
        all += line;
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        // The first '=' ends the path, so a value such as "a=b" stays whole.
        size_t eq = s.find('=');
        if (eq != std::string::npos)
            fields[s.substr(0, eq)] = s.substr(eq + 1);
    }
    // A failed popen counts as a failure too; 2>&1 has put python3's traceback into the text for
    // the message.
    int status = p ? pclose(p) : -1;
    if (status != 0)
        problem = "python3 could not read the JSON: " + all;
    // pclose has waited for python3, so its input files can go now.
    remove_tree(dir);
    return fields;
}
