// Window mode: opens the display, creates the themed window, runs the event
// loop until the window manager's close request.
#pragma once

// 0 after a close request, 1 when the display cannot be opened.
int gui_main();
