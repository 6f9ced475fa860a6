// The link rule as a table of owners and directory modes, and the walk over
// real links and directories: links the rule refuses are never followed
// (also by make_parent_dirs), the others are, and a failed walk leaves no
// directory it made. Other users' links are made with lchown (tests run as
// root).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/safe_path.h"
#include "tests/x11/xvfb.h"

namespace {

// Tests the link rule alone on made-up stat records, then the walk on real directories and links.
// The rule takes the directory's stat, the link's stat and the caller's uid, so its table needs no
// files. The walk tests plant links owned by root or uid 1000, call walk_to_parent, and compare
// the leaf name and the inode behind dir_fd with what was expected. The last test takes its
// expectations from the kernel's own path resolution.
const uid_t me = 0, alice = 1000, bob = 1001;

// Owner, type and mode are the fields filled in; the rest stay zero, so a case in the table cannot
// depend on them.
struct stat dir_stat(uid_t owner, mode_t mode)
{
    struct stat st = {};
    st.st_uid = owner;
    st.st_mode = S_IFDIR | mode;
    return st;
}

// The mode is the same for every link, which leaves the owner as the one thing about a link that a
// case varies.
struct stat link_stat(uid_t owner)
{
    struct stat st = {};
    st.st_uid = owner;
    st.st_mode = S_IFLNK | 0777;
    return st;
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the name itself, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

class Walk : public ::testing::Test {
protected:
    std::string dir = make_temp_dir();
    void TearDown() override { remove_tree(dir); }
    // A link at `path` to `target` owned by `owner`.
    void plant(const std::string &target, const std::string &path, uid_t owner)
    {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        // lchown changes the link; chown would follow it and give the target away instead. Handing
        // a link to another uid needs root.
        ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
    }
};

} // namespace

TEST(LinkRule, FollowsOnlyLinksTheirOwnerCannotChangeUnlessTheCallerOrRootOwnsThem)
{
    // What decides is whether the link's owner can write the directory. Alice's link in her own
    // 0755 directory is refused because the owner write bit lets her replace it; with 0555 that
    // bit is gone and the link is followed. Mode 01777 is refused despite the sticky bit, which
    // still lets her replace her own entries.
    const struct {
        const char *what;
        uid_t dir_owner;
        mode_t dir_mode;
        uid_t link_owner;
        bool followed;
    } cases[] = {
        {"the caller's own link anywhere", alice, 0777, me, true},
        {"root's link in a world-writable directory", alice, 01777, 0, true},
        {"owner's link in the owner's writable directory", alice, 0755, alice, false},
        {"owner's link in a directory the owner cannot write", alice, 0555, alice, true},
        {"another's link in a world-writable sticky directory", 0, 01777, alice, false},
        {"another's link in a group-writable directory", 0, 0775, alice, false},
        {"another's link in a directory only root writes", 0, 0755, alice, true},
        {"another's link in a third user's private directory", bob, 0700, alice, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(link_may_be_followed(dir_stat(c.dir_owner, c.dir_mode), link_stat(c.link_owner), me),
                  c.followed)
            << c.what;
    // The same for an unprivileged caller: its own links, and root's.
    EXPECT_TRUE(link_may_be_followed(dir_stat(bob, 0777), link_stat(alice), alice));
    // Bob is neither the caller nor root, and he can write the directory that holds his link.
    EXPECT_FALSE(link_may_be_followed(dir_stat(bob, 0777), link_stat(bob), alice));
}

TEST_F(Walk, ReachesTheLastComponentThroughAllowedLinksOnly)
{
    const std::string owned = dir + "/owned"; // a directory another user owns and writes
    ASSERT_EQ(mkdir(owned.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
    ASSERT_EQ(chown(owned.c_str(), alice, alice), 0);
    plant(dir + "/real", owned + "/theirs", alice);
    // Same directory and same target as the link before; the owner alone makes the difference.
    plant(dir + "/real", owned + "/mine", me);
    plant("real", dir + "/relative", alice); // alice's link in root's 0700 temp directory
    // A refused or impossible walk must leave the leaf empty. Paths that end in a slash or in ".."
    // name no last component to hand back, so they fail even though their directories exist, and
    // so do "/" and the empty path.
    const struct {
        std::string path;
        bool make_dirs;
        bool reached;
        std::string leaf;
    } cases[] = {
        {owned + "/mine/x.csv", false, true, "x.csv"},
        {dir + "/relative/x.csv", false, true, "x.csv"},
        {owned + "/theirs/x.csv", false, false, ""},
        {owned + "/theirs/new/x.csv", true, false, ""},
        {dir + "/real/./../real//x.csv", false, true, "x.csv"},
        {dir + "/real/", false, false, ""},
        {dir + "/real/..", false, false, ""},
        {"/", false, false, ""},
        {"", false, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        WalkRules rules;
        rules.make_dirs = c.make_dirs;
        WalkedPath walked;
        std::string error;
        EXPECT_EQ(walk_to_parent(c.path, rules, walked, error), c.reached) << error;
        EXPECT_EQ(walked.leaf, c.leaf);
        if (c.reached) {
            // The path may lead through links, so names prove nothing; equal inodes show that
            // dir_fd is open on the real directory.
            struct stat at, real;
            ASSERT_EQ(fstat(walked.dir_fd, &at), 0);
            ASSERT_EQ(stat((dir + "/real").c_str(), &real), 0);
            EXPECT_EQ(at.st_ino, real.st_ino);
        }
        // Called after failed walks as well as successful ones.
        close_walk(walked);
    }
    EXPECT_FALSE(exists(dir + "/real/new")) << "a directory was made through a refused link";

    WalkedPath walked;
    std::string error;
    EXPECT_FALSE(walk_to_parent(owned + "/theirs/x.csv", {}, walked, error));
    // The message names the refused component, not the whole path, and errno has to agree with it
    // afterwards.
    EXPECT_EQ(error, "symbolic link theirs belongs to uid 1000, who can change it: not followed");
    EXPECT_EQ(errno, EACCES);
}

TEST_F(Walk, AtTheLastComponentALinkIsFollowedOnlyWhenAsked)
{
    const std::string owned = dir + "/owned";
    ASSERT_EQ(mkdir(owned.c_str(), 0755), 0);
    ASSERT_EQ(chown(owned.c_str(), alice, alice), 0);
    // target.csv is never created, so both links dangle: the walk has to work for a file that does
    // not exist yet.
    plant(dir + "/target.csv", owned + "/theirs.csv", alice);
    plant(dir + "/target.csv", owned + "/mine.csv", me);
    WalkRules follow;
    follow.follow_leaf_link = true;
    // With default rules the link's own name is the leaf and its owner does not matter. With
    // follow_leaf_link the link rule applies to the last component too: alice's link is refused,
    // while root's is resolved and the leaf becomes the target's name.
    const struct {
        std::string path;
        WalkRules rules;
        bool reached;
        std::string leaf;
    } cases[] = {
        {owned + "/theirs.csv", {}, true, "theirs.csv"},
        {owned + "/theirs.csv", follow, false, ""},
        {owned + "/mine.csv", follow, true, "target.csv"},
    };
    for (const auto &c : cases) {
        WalkedPath walked;
        std::string error;
        EXPECT_EQ(walk_to_parent(c.path, c.rules, walked, error), c.reached) << c.path << error;
        EXPECT_EQ(walked.leaf, c.leaf) << c.path;
        close_walk(walked);
    }
}

TEST_F(Walk, MakesMissingDirectoriesAndRemovesThemWhenTheWalkFails)
{
    write_file(dir + "/file", "x");
    WalkRules rules;
    rules.make_dirs = true;
    WalkedPath walked;
    std::string error;
    ASSERT_TRUE(walk_to_parent(dir + "/a/b/c.csv", rules, walked, error)) << error;
    // These are "a" and "a/b"; the last component, c.csv, is never made.
    EXPECT_EQ(walked.made.size(), 2u);
    // After a successful walk the caller decides whether the new directories stay, so removing
    // them takes this call. The failed walk below cleans up without it.
    undo_made_dirs(walked);
    close_walk(walked);
    EXPECT_FALSE(exists(dir + "/a"));

    // The walk fails at "file" after making "m" and "m/n": both are gone again.
    ASSERT_EQ(symlink("file", (dir + "/to-file").c_str()), 0);
    // "m" and "m/n" are made, the two ".." lead back to the starting directory, and to-file
    // resolves to a regular file, which gives ENOTDIR.
    EXPECT_FALSE(walk_to_parent(dir + "/m/n/../../to-file/x.csv", rules, walked, error));
    EXPECT_EQ(error, strerror(ENOTDIR));
    EXPECT_FALSE(exists(dir + "/m"));

    // make_parent_dirs walks the same way: not through another's link.
    const std::string owned = dir + "/owned";
    ASSERT_EQ(mkdir(owned.c_str(), 0755), 0);
    // Mode 0700 does not stop the test, which runs as root, from creating entries here; the link
    // rule is what must prevent it.
    ASSERT_EQ(mkdir((dir + "/root-only").c_str(), 0700), 0);
    ASSERT_EQ(chown(owned.c_str(), alice, alice), 0);
    plant(dir + "/root-only", owned + "/link", alice);
    make_parent_dirs(owned + "/link/made/x.csv");
    EXPECT_FALSE(exists(dir + "/root-only/made"));
}

// A property against the kernel: over random trees of directories and
// root's links (relative, absolute, chained, dangling, to a file, looping),
// where the rule allows every link, the walk reaches exactly the directory
// the kernel resolves for the path's parent, or fails where the kernel does.
TEST_F(Walk, ReachesWhatTheKernelResolvesWhereEveryLinkIsAllowed)
{
    // The fixed seed gives the same trees and paths on every run, so a failure can be repeated.
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the upper half is used.
        return (seed >> 16) % n;
    };
    const std::vector<std::string> dirs = {"a", "a/b", "c", "c/d/e"};
    int reached = 0;
    for (int tree = 0; tree < 25; tree++) {
        const std::string root = dir + "/t" + std::to_string(tree);
        for (const std::string &d : dirs)
            make_parent_dirs(root + "/" + d + "/x");
        write_file(root + "/file", "x");
        // The meaning of a target depends on where its link lies: "../c" placed in a/ reaches c,
        // but at the top of the tree it points outside and dangles. "l0" chosen for l0 itself
        // makes a loop.
        const std::vector<std::string> targets = {
            "a", "../c", "a/b", root + "/c/d", "nope", "file", "l0", "..", ".", "c/d/e/../..",
        };
        const std::vector<std::string> places = {"", "a/", "c/d/", "a/b/"};
        std::vector<std::string> links;
        for (int i = 0; i < 6; i++) {
            std::string at = places[next(places.size())] + "l" + std::to_string(i);
            if (symlink(targets[next(targets.size())].c_str(), (root + "/" + at).c_str()) == 0)
                links.push_back(at);
        }
        std::vector<std::string> parts = {"a", "b", "c", "d", "e", ".", "..", "file"};
        parts.insert(parts.end(), links.begin(), links.end());
        for (int p = 0; p < 40; p++) {
            std::string rel;
            for (unsigned n = 1 + next(4); n > 0; n--)
                rel += parts[next(parts.size())] + "/";
            const std::string path = root + "/" + rel + "leaf";
            SCOPED_TRACE(path);
            struct stat kernel;
            // The trailing slash makes stat follow a link in the last part and demand a directory,
            // which is what the walk needs of a parent.
            bool kernel_ok = stat((root + "/" + rel).c_str(), &kernel) == 0 && S_ISDIR(kernel.st_mode);
            WalkedPath walked;
            std::string error;
            bool ok = walk_to_parent(path, {}, walked, error);
            EXPECT_EQ(ok, kernel_ok) << error;
            if (ok && kernel_ok) {
                struct stat at;
                ASSERT_EQ(fstat(walked.dir_fd, &at), 0);
                EXPECT_EQ(at.st_ino, kernel.st_ino);
                EXPECT_EQ(walked.leaf, "leaf");
                reached++;
            }
            close_walk(walked);
        }
    }
    // Walks that fail on both sides agree as well, so without this floor the test could pass with
    // hardly any directory compared. The loops try 25 x 40 = 1000 paths.
    EXPECT_GT(reached, 100) << "too few paths resolved to show anything";
}
