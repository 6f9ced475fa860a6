// main() of every X test binary: one private 24-bit Xvfb for the binary.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "tests/x11/xvfb.h"

static XvfbServer server;

const XvfbServer &test_xvfb() { return server; }

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!start_xvfb(server, error)) {
        fprintf(stderr, "cannot start Xvfb: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", server.display.c_str(), 1);
    int rc = RUN_ALL_TESTS();
    stop_xvfb(server);
    return rc;
}
