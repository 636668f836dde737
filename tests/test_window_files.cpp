// The window's own settings file under a name that holds something else: no
// hang, no endless read, today's keys.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "backends/window/key_bindings.h"
#include "tests/hostile_files.h"

namespace varko {
namespace {

namespace fs = std::filesystem;

TEST(WindowFiles, AHostileKeyFileMeansTodaysKeys) {
  std::string name = (fs::temp_directory_path() / "varko-window-files-XXXXXX").string();
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path folder = name;
  int n = 0;
  for (const testing::Hostile& hostile : testing::hostile_files()) {
    SCOPED_TRACE(hostile.label);
    const fs::path path = folder / ("varko-" + std::to_string(++n) + ".ini");
    hostile.make(path, folder);
    const testing::Bounded run = testing::run_bounded([&] {
      int problem = 0;
      return read_layout_file(path.string(), problem) ? 1 : 0;
    });
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testing::type_at(path), hostile.type);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace varko
