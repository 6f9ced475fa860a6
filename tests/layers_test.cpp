// The folder graph: every source of the layered folders is read for its
// includes, and an include that points up the stack, across the two layer-3
// folders, out of the layers (tests/, bench/, fuzz/), or an Xlib include in
// ranking/, report/ or base/ (outside base's X error trap) fails with the file, line
// and rule. Start with folder_layers, the one table of the stack.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct FolderLayer {
    const char *folder;
    int layer; // 1 at the bottom
};

const FolderLayer folder_layers[] = {
    {"app", 5}, {"gui", 4}, {"report", 3}, {"runtime", 3}, {"widgets", 3},
    {"render", 2}, {"ranking", 2}, {"capture", 2}, {"base", 1},
};
static_assert(sizeof folder_layers / sizeof folder_layers[0] == 9, "nine layered folders");

// Folders that stand outside the layers: may include anything, never included.
const char *const outside_folders[] = {"tests", "bench", "fuzz"};

int layer_of(const std::string &folder)
{
    for (const FolderLayer &f : folder_layers)
        if (folder == f.folder)
            return f.layer;
    return 0;
}

bool is_outside(const std::string &folder)
{
    for (const char *name : outside_folders)
        if (folder == name)
            return true;
    return false;
}

// Why `file` (a path below the source root, "render/shape.cpp") may not
// include `target` ("base/x_errors.h", "X11/Xlib.h"); empty when it may.
std::string include_fault(const std::string &file, const std::string &target, bool angled)
{
    const std::string from = file.substr(0, file.find('/'));
    const size_t slash = target.find('/');
    const std::string to = slash == std::string::npos ? "" : target.substr(0, slash);
    const bool x_free = from == "ranking" || from == "report" || (from == "base" && file.rfind("base/x_errors.", 0) != 0);
    if (x_free && (to == "X11" || target == "base/x_errors.h"))
        return from + "/ builds without Xlib";
    if (angled)
        return "";
    if (is_outside(to))
        return to + "/ stands outside the layers";
    const int lower = layer_of(to), upper = layer_of(from);
    if (lower == 0 || to == from)
        return "";
    if (lower > upper)
        return "includes upwards (layer " + std::to_string(upper) + " to " + std::to_string(lower) + ")";
    if (lower == upper && lower == 3)
        return "the layer-3 folders do not include each other";
    return "";
}

struct Fault {
    std::string where, why;
};

// Every fault of one source file, as "file:line: #include ...".
void check_file(const fs::path &root, const fs::path &path, std::vector<Fault> &faults)
{
    static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    const std::string file = fs::relative(path, root).generic_string();
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        std::smatch m;
        if (!std::regex_search(line, m, include_line))
            continue;
        std::string why = include_fault(file, m[2], m[1] == "<");
        if (!why.empty())
            faults.push_back({file + ":" + std::to_string(number) + ": " + line, why});
    }
}

bool is_source(const fs::path &p)
{
    const std::string ext = p.extension().string();
    return ext == ".cpp" || ext == ".h";
}

fs::path source_root()
{
    const char *dir = getenv("KILLRANK_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path();
}

TEST(FolderGraph, RuleOnEachKindOfInclude)
{
    const struct {
        const char *file, *target;
        bool angled, allowed;
    } cases[] = {
        {"app/main.cpp", "gui/main_window.h", false, true},
        {"gui/layout.cpp", "base/text.h", false, true},
        {"render/color.h", "render/themes.h", false, true},
        {"capture/capture.cpp", "render/render_mode.h", false, true}, // same layer, below 3
        {"render/color.h", "runtime/themes.h", false, false},
        {"runtime/main.cpp", "gui/main_window.h", false, false},
        {"base/text.cpp", "report/console.h", false, false},
        {"runtime/worker.cpp", "widgets/widget.h", false, false},
        {"widgets/widget.h", "runtime/options.h", false, false},
        {"gui/layout.cpp", "tests/x11/xvfb.h", false, false},
        {"ranking/memcg.cpp", "X11/Xlib.h", true, false},
        {"ranking/memcg.cpp", "base/x_errors.h", false, false},
        {"report/console.cpp", "X11/Xlib.h", true, false},
        {"gui/layout.cpp", "report/console.h", false, true},
        {"report/console.cpp", "ranking/ranked_scan.h", false, true},
        {"ranking/ranked_scan.cpp", "report/console.h", false, false},
        {"report/console.cpp", "runtime/options.h", false, false},
        {"runtime/worker.cpp", "report/console.h", false, false},
        {"base/files.cpp", "X11/Xlib.h", true, false},
        {"base/x_errors.cpp", "X11/Xlib.h", true, true},
        {"render/shape.cpp", "X11/Xlib.h", true, true},
        {"report/console.cpp", "vector", true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(include_fault(c.file, c.target, c.angled).empty(), c.allowed)
            << c.file << " -> " << c.target;
}

TEST(FolderGraph, EverySourceIncludesOnlyDownwards)
{
    const fs::path root = source_root();
    if (root.empty())
        GTEST_SKIP() << "KILLRANK_SOURCE_DIR is not set (CTest sets it)";
    std::vector<Fault> faults;
    int files = 0;
    for (const FolderLayer &f : folder_layers) {
        ASSERT_TRUE(fs::is_directory(root / f.folder)) << f.folder;
        for (const auto &entry : fs::recursive_directory_iterator(root / f.folder))
            if (entry.is_regular_file() && is_source(entry.path())) {
                check_file(root, entry.path(), faults);
                files++;
            }
    }
    EXPECT_GT(files, 40) << "the scan found too few sources under " << root;
    for (const Fault &f : faults)
        ADD_FAILURE() << f.where << "\n  " << f.why;
}

bool holds_sources(const fs::path &dir)
{
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && is_source(entry.path()))
            return true;
    return false;
}

// A new top folder of sources must find its place in the stack, or the scan
// above would never read it. Folders without C++ sources (build output, fuzz
// findings) are no part of the graph.
TEST(FolderGraph, EverySourceFolderHasALayer)
{
    const fs::path root = source_root();
    if (root.empty())
        GTEST_SKIP() << "KILLRANK_SOURCE_DIR is not set (CTest sets it)";
    for (const auto &entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name[0] == '.' || name.rfind("build", 0) == 0)
            continue;
        bool known = layer_of(name) != 0 || is_outside(name) || !holds_sources(entry.path());
        EXPECT_TRUE(known) << name << "/ is in no layer: add it to folder_layers";
    }
}

} // namespace
