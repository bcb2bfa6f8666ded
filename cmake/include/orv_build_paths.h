// Paths of this build's files that programs, tests and benchmarks open:
// each defined in a source generated for the target that names it
// (orv_build_paths in cmake/OrvCompile.cmake), so the code that uses them
// compiles alike in every checkout.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern const char ORVMINI_LIBRARY[];
extern const char ORVSCAN_LIBRARY[];
extern const char ORVMINI_TEST_DATA[];
extern const char ORVMINI_INSTALLATION[];
extern const char ORV_INSTALLATION[];
extern const char ORVCAP_PROGRAM[];
extern const char ORVCTL_PROGRAM[];
extern const char ORVCAP[];
extern const char FFPROBE[];
extern const char ORVPROPS_PROGRAM[];
extern const char VISTREL_PROGRAM[];
extern const char ORVPROPS[];
extern const char ORVPROPS_USER[];
extern const char ORVCAP_PEER[];
extern const char ORVSRV_PROGRAM[];
extern const char ORVSTILL_PROGRAM[];
extern const char NYTITLE_PLUGIN[];
extern const char ORVVFW_LIBRARY[];
extern const char ORVPROP_LIBRARY[];
extern const char SMTP_SERVER_SCRIPT[];
extern const char ORV_RECORDER_PATH[];
extern const char ORVD_PROGRAM[];
extern const char HOST_PROBE[];
extern const char ORVPIPE_LIBRARY[];
extern const char ORVSAM_LIBRARY[];
extern const char ORVPIPE_EXPORT_LIST[];
extern const char ORVSAM_EXPORT_LIST[];
extern const char ORV_PLUGIN_DIR[];
extern const char ORV_GST_SYSTEM_PLUGINS[];
extern const char RUNVALE_MEDIUM[];
extern const char RUNVALE_PROGRAM[];
extern const char ORVDEMO_PROGRAM[];
extern const char ORV_README[];

#ifdef __cplusplus
}
#endif
