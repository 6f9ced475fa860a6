// The sentences every view says about what the ranking cannot show by
// itself: the OOM sysctls that override it, a group kill, a close call and
// a cgroup whose OOM happens in an ancestor. Start with oom_setting_notes.
// No X header may be included anywhere under report/.
#pragma once

#include <string>
#include <vector>

#include "ranking/oom_settings.h"

// One sentence per setting in force that changes what an OOM of this kind
// (`machine_wide`, else a cgroup's) does; none when both are 0 or unread.
std::vector<std::string> oom_setting_notes(const OomSettings &s, bool machine_wide);

// The --why and --cgroup line on a group kill of cgroup `path` (printable).
std::string group_kill_line(const std::string &path);

// The --why line under a table with close calls (marked "~" in RISK).
std::string close_call_line();

// The --cgroup line when the OOM domain of `asked` is its ancestor `domain`.
std::string domain_line(const std::string &asked, const std::string &domain);
