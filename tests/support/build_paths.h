// Where the tests find this build's programs and libraries and the project's
// data. The names are set in one file the build generates (zorvane_build_paths
// in CMakeLists.txt), not on every compiler command line, so that the tests'
// own objects are the same in every clone and a compiler cache serves them.
#pragma once

namespace zorvane::testing::build {
extern const char* const kHostPath;
extern const char* const kLibPath;
extern const char* const kTestLibPath;
extern const char* const kNoParamsLibPath;
extern const char* const kSamplesDir;
extern const char* const kTestDataDir;
extern const char* const kSourceDir;
extern const char* const kScreenshotDir;
extern const char* const kSamplesManifest;
}  // namespace zorvane::testing::build

#define ZORVANE_HOST_PATH ::zorvane::testing::build::kHostPath
#define ZORVANE_LIB_PATH ::zorvane::testing::build::kLibPath
#define ZORVANE_TEST_LIB_PATH ::zorvane::testing::build::kTestLibPath
#define ZORVANE_NOPARAMS_LIB_PATH ::zorvane::testing::build::kNoParamsLibPath
#define ZORVANE_SAMPLES_DIR ::zorvane::testing::build::kSamplesDir
#define ZORVANE_TEST_DATA_DIR ::zorvane::testing::build::kTestDataDir
#define ZORVANE_SOURCE_DIR ::zorvane::testing::build::kSourceDir
#define ZORVANE_SCREENSHOT_DIR ::zorvane::testing::build::kScreenshotDir
#define ZORVANE_SAMPLES_MANIFEST ::zorvane::testing::build::kSamplesManifest
