# The fuzz targets: name, source, the libraries it needs. Included by
# fuzz/CMakeLists.txt (libFuzzer builds) and by tests/faults (replays of the
# corpus with the ordinary compiler); each defines killrank_fuzz_target.
killrank_fuzz_target(options options_fuzz.cpp killrank_app killrank_options)
killrank_fuzz_target(dispatch dispatch_fuzz.cpp killrank_app killrank_gui killrank_options
                      killrank_report)
killrank_fuzz_target(console console_fuzz.cpp killrank_report)
killrank_fuzz_target(text text_fuzz.cpp killrank_gui)
killrank_fuzz_target(entry entry_fuzz.cpp killrank_widgets)
killrank_fuzz_target(text_view text_view_fuzz.cpp killrank_widgets)
killrank_fuzz_target(csv_header csv_header_fuzz.cpp killrank_report killrank_metrics)
killrank_fuzz_target(png png_fuzz.cpp killrank_capture PNG::PNG ZLIB::ZLIB)
killrank_fuzz_target(proc_scan proc_scan_fuzz.cpp killrank_report)
killrank_fuzz_target(shape shape_fuzz.cpp killrank_render)
killrank_fuzz_target(output output_fuzz.cpp killrank_report)
killrank_fuzz_target(oom_report oom_report_fuzz.cpp killrank_report)
killrank_fuzz_target(user_killers user_killers_fuzz.cpp killrank_ranking)
