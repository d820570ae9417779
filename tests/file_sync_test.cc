// A replaced file must reach the disk before its new name does: otherwise a
// power loss can leave the name on empty or partial content. No functional
// test sees a missing sync, so file_sync_helper, which puts a file in place in
// each way the program does, runs under strace and its system calls are
// checked: every rename moves a file whose last write was followed by a sync,
// and every rename that may replace a file comes right after a look at what
// it replaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

using testing::readFile;
using testing::TempDir;
namespace fs = std::filesystem;

// One traced call: its name, the path of its file descriptor (or, for a
// rename or an examination, the names it gives, each joined to the directory
// descriptor before it), whether it follows no link, and its result.
struct Call {
  std::string name;
  std::vector<std::string> paths;
  bool noFollow = false;
  long long result = -1;
};

// Lines as strace -y writes them without -f (short ones padded before "="):
//   writev(3</d/.state.json123.tmp>, [...], 4) = 120
//   fsync(3</d/.state.json123.tmp>) = 0
//   newfstatat(3</d>, "state.json", 0x7ffd, AT_SYMLINK_NOFOLLOW) = -1 ENOENT (No such file or directory)
//   renameat(3</d>, ".state.json123.tmp", 3</d>, "state.json") = 0
//   renameat2(AT_FDCWD</d>, "/d/.x.tmp", AT_FDCWD</d>, "/d/x", RENAME_NOREPLACE) = 0
// Other lines (signals, exit) give no call.
std::optional<Call> parseCall(const std::string& line) {
  std::size_t open = line.find('(');
  std::size_t equals = line.rfind(" = ");
  if (open == std::string::npos || equals == std::string::npos) return std::nullopt;
  std::size_t close = line.rfind(')', equals);
  if (close == std::string::npos || close < open) return std::nullopt;
  Call call;
  call.name = line.substr(0, open);
  call.result = std::atoll(line.c_str() + equals + 3);
  const std::string args = line.substr(open + 1, close - open - 1);
  call.noFollow = args.find("AT_SYMLINK_NOFOLLOW") != std::string::npos;
  if (call.name.starts_with("rename") || call.name == "newfstatat") {
    std::string directory;
    for (std::size_t at = 0; at < args.size(); ++at) {
      if (args[at] == '<') {
        std::size_t end = args.find('>', at);
        directory = args.substr(at + 1, end - at - 1);
        at = end;
      } else if (args[at] == '"') {
        std::size_t end = args.find('"', at + 1);
        std::string name = args.substr(at + 1, end - at - 1);
        call.paths.push_back(name.starts_with('/') ? name : directory + "/" + name);
        at = end;
      }
    }
  } else if (std::size_t lt = args.find('<'); lt != std::string::npos) {
    call.paths.push_back(args.substr(lt + 1, args.find('>', lt) - lt - 1));
  }
  return call;
}

TEST(FileSync, EveryFilePutInPlaceIsSyncedBeforeItsRename) {
  TempDir dir;
  const fs::path work = fs::canonical(dir.path()) / "work";
  fs::create_directory(work);
  const fs::path trace = dir / "trace";
  const fs::path output = dir / "output";
  // LeakSanitizer cannot run under a tracer.
  const std::string command =
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -qq -y -s 0 "
      "-e trace=write,writev,pwrite64,pwritev,fsync,fdatasync,rename,renameat,renameat2,newfstatat -o '" +
      trace.string() + "' '" TIDECASTER_FILE_SYNC_HELPER "' '" + work.string() + "' >'" + output.string() +
      "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readFile(output);

  std::map<std::string, std::size_t> lastWrite;
  std::map<std::string, std::size_t> lastSync;
  std::set<std::string> placed;
  std::istringstream lines(readFile(trace));
  std::string line;
  std::optional<Call> previous;
  for (std::size_t index = 0; std::getline(lines, line); ++index) {
    std::optional<Call> call = parseCall(line);
    const std::optional<Call> before = std::exchange(previous, call);
    if (!call || call->result < 0 || call->paths.empty()) continue;
    const std::string& path = call->paths[0];
    if (call->name.starts_with("rename")) {
      ASSERT_EQ(call->paths.size(), 2u) << line;
      const std::string& target = call->paths[1];
      // What a rename replaces is examined, links not followed, right before
      // it, with nothing written or synced in between.
      if (line.find("RENAME_NOREPLACE") == std::string::npos) {
        EXPECT_TRUE(before && before->name == "newfstatat" && before->noFollow && before->paths.size() == 1 &&
                    before->paths[0] == target)
            << "not examined right before: " << line;
      }
      auto written = lastWrite.find(path);
      auto synced = lastSync.find(path);
      EXPECT_TRUE(written != lastWrite.end() && synced != lastSync.end() && synced->second > written->second)
          << "renamed without a sync after its last write: " << line;
      placed.insert(fs::path(target).lexically_relative(work).string());
    } else if (call->name == "fsync" || call->name == "fdatasync") {
      lastSync[path] = index;
    } else if (call->result > 0) {
      lastWrite[path] = index;
    }
  }
  EXPECT_EQ(placed, (std::set<std::string>{"tidecaster.json", "state.json", "icon.png", "elsewhere/linked.json",
                                           "older.json", "copied.json"}));
}

}  // namespace
}  // namespace tidecaster
