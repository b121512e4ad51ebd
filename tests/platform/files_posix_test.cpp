// The staging file and the final move on a real POSIX file system: whatever
// stands at the staging path is replaced as itself, never written through,
// and the file leaves nothing behind unless it was moved onto the output.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.hpp"

// Every fsync of the test program passes through here, so that a test sees
// which directories were flushed and can make the flush of one fail.
namespace {
struct directory_flushes {
  ino_t inode = 0;          // the directory watched; 0 for none
  std::string then_at;      // the file whose content is recorded at each flush
  std::vector<std::string> seen;  // its content at each flush of the directory
  bool fail = false;        // whether those flushes fail with EIO
} flushes;
}  // namespace

// Every flock of the test program passes through here too, so that a test
// can give it the locks of another file system: none at all, or those of
// NFS, which locks only a file open for writing and refuses one open for
// reading with EBADF.
enum class file_locks { local, only_for_writers, none };
file_locks locks = file_locks::local;
std::string name_of(const testing::TestParamInfo<file_locks>& kind) {
  switch (kind.param) {
    case file_locks::local: return "local";
    case file_locks::only_for_writers: return "only_for_writers";
    case file_locks::none: return "none";
  }
  return "unknown";
}

// The function shares its name with fcntl's struct flock, as in libc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
extern "C" int flock(int fd, int operation) {
  const bool for_reading_only = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
  if (locks == file_locks::none || (locks == file_locks::only_for_writers && for_reading_only)) {
    errno = locks == file_locks::none ? ENOLCK : EBADF;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}
#pragma GCC diagnostic pop

extern "C" int fsync(int fd) {
  struct stat st {};
  if (flushes.inode != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_ino == flushes.inode) {
    std::ifstream in(flushes.then_at, std::ios::binary);
    flushes.seen.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (flushes.fail) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace tiwo::platform {
namespace {

namespace fs = std::filesystem;

const std::string victim_bytes = "a file elsewhere that must stay as it is\n";

class files_posix : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tiwo-files-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Parameterized names carry a slash.
    std::string name = dir_.filename().string();
    for (auto& c : name)
      if (c == '/') c = '-';
    dir_ = dir_.parent_path() / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    part_ = dir_ / "out.bin.part";
    out_ = dir_ / "out.bin";
    victim_ = dir_ / "victim";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void put(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
  static std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A staging file at part_ with data written, finished unless told otherwise.
  staging_file staged(const std::string& data, bool finish = true) const {
    auto file = staging_file::create(part_.string());
    EXPECT_TRUE(file.ok()) << file.err().text;
    EXPECT_FALSE(file->write(data.data(), data.size()));
    if (finish) {
      EXPECT_FALSE(file->finish());
    }
    return std::move(file).value();
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_, part_, out_, victim_;
};

// What may stand at the staging path before an attempt, and what must be
// left of it afterwards besides the new output.
struct at_staging_path {
  const char* name;
  void (*plant)(const fs::path& part, const fs::path& dir);
  std::vector<std::string> left;  // the directory's listing after the move, sorted
};
void PrintTo(const at_staging_path& c, std::ostream* os) { *os << c.name; }

void nothing(const fs::path&, const fs::path&) {}
void longer_stale_file(const fs::path& part, const fs::path&) {
  std::ofstream(part) << std::string(100000, 's');
}
void read_only_file(const fs::path& part, const fs::path& dir) {
  longer_stale_file(part, dir);
  fs::permissions(part, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}
void symlink_to_a_file(const fs::path& part, const fs::path& dir) {
  std::ofstream(dir / "victim") << victim_bytes;
  fs::create_symlink(dir / "victim", part);
}
void dangling_symlink(const fs::path& part, const fs::path& dir) {
  fs::create_symlink(dir / "made-through-the-link", part);
}
void hard_link(const fs::path& part, const fs::path& dir) {
  std::ofstream(dir / "victim") << victim_bytes;
  fs::create_hard_link(dir / "victim", part);
}
void symlink_to_a_directory(const fs::path& part, const fs::path& dir) {
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", part);
}
void empty_directory(const fs::path& part, const fs::path&) { fs::create_directory(part); }

class replaced_at_staging_path : public files_posix, public testing::WithParamInterface<at_staging_path> {};

TEST_P(replaced_at_staging_path, by_a_new_file_of_its_own) {
  GetParam().plant(part_, dir_);
  auto file = staged("body", false);
  // A new regular file with one name, not whatever stood there.
  const auto status = fs::symlink_status(part_);
  EXPECT_EQ(status.type(), fs::file_type::regular);
  EXPECT_EQ(fs::hard_link_count(part_), 1u);
  ASSERT_FALSE(file.finish());
  ASSERT_FALSE(file.commit(out_.string()));

  EXPECT_EQ(content(out_), "body");
  EXPECT_EQ(listing(), GetParam().left);
  if (fs::exists(victim_)) {
    EXPECT_EQ(content(victim_), victim_bytes);
    EXPECT_EQ(fs::hard_link_count(victim_), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    files_posix, replaced_at_staging_path,
    testing::Values(at_staging_path{"nothing", nothing, {"out.bin"}},
                    at_staging_path{"longer_stale_file", longer_stale_file, {"out.bin"}},
                    at_staging_path{"read_only_file", read_only_file, {"out.bin"}},
                    at_staging_path{"symlink_to_a_file", symlink_to_a_file, {"out.bin", "victim"}},
                    at_staging_path{"dangling_symlink", dangling_symlink, {"out.bin"}},
                    at_staging_path{"hard_link", hard_link, {"out.bin", "victim"}},
                    at_staging_path{"symlink_to_a_directory", symlink_to_a_directory, {"elsewhere", "out.bin"}},
                    at_staging_path{"empty_directory", empty_directory, {"out.bin"}}),
    [](const auto& planted) { return std::string(planted.param.name); });

TEST_F(files_posix, what_cannot_be_removed_fails_the_open_and_stays) {
  fs::create_directory(part_);
  put(part_ / "keep", "x");
  const auto file = staging_file::create(part_.string());
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.err().text, "File exists");
  EXPECT_EQ(content(part_ / "keep"), "x");
}

TEST_F(files_posix, a_new_file_takes_0666_under_the_umask) {
  const mode_t before = ::umask(027);
  auto file = staging_file::create(part_.string());
  ::umask(before);
  ASSERT_TRUE(file.ok()) << file.err().text;
  EXPECT_EQ(fs::status(part_).permissions(), fs::perms(0640));
}

// Every way an attempt can end short of the move leaves no staging file and
// the old output as it was.
TEST_F(files_posix, a_file_not_moved_removes_itself) {
  put(out_, "old");
  { auto file = staged("body", false); }  // dropped while open
  EXPECT_FALSE(fs::exists(part_));
  { auto file = staged("body"); }  // dropped once finished
  EXPECT_FALSE(fs::exists(part_));
  {
    auto file = staged("body", false);
    auto moved = std::move(file);  // the guard moves with the file
  }
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(content(out_), "old");
}

// Two runs on one output: the second never removes, truncates or moves the
// file of the first while the first holds it, also once it is finished, and
// also where only a file open for writing can be locked (NFS): the second
// looks for the first's lock with the file open for writing.
class with_locks : public files_posix, public testing::WithParamInterface<file_locks> {
 protected:
  void SetUp() override {
    files_posix::SetUp();
    locks = GetParam();
  }
  void TearDown() override {
    locks = file_locks::local;
    files_posix::TearDown();
  }
};

TEST_P(with_locks, a_live_staging_file_of_another_run_is_left_alone) {
  auto first = staged("first", false);
  struct stat before {};
  ASSERT_EQ(::stat(part_.c_str(), &before), 0);
  for (const bool finished : {false, true}) {
    if (finished) {
      ASSERT_FALSE(first.finish());
    }
    const auto second = staging_file::create(part_.string());
    ASSERT_FALSE(second.ok()) << "finished: " << finished;
    EXPECT_EQ(second.err().text, "in use by another download");
    struct stat after {};
    ASSERT_EQ(::stat(part_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(content(part_), "first");
  }
  ASSERT_FALSE(first.commit(out_.string()));
  EXPECT_EQ(content(out_), "first");
  // Moved and closed, it holds nothing: the next run starts afresh.
  auto next = staged("next");
  ASSERT_FALSE(next.commit(out_.string()));
  EXPECT_EQ(content(out_), "next");
}

INSTANTIATE_TEST_SUITE_P(where_files_lock, with_locks,
                         testing::Values(file_locks::local, file_locks::only_for_writers), name_of);

// Files another run no longer holds: one it kept after a failed move, and
// one whose run ended without removing it (its lock went with the process).
// Where nothing can be locked the probe cannot tell, and they are replaced
// as before there were locks.
class with_any_locks : public with_locks {};

TEST_P(with_any_locks, a_staging_file_no_run_holds_is_replaced) {
  fs::create_directory(out_);
  put(out_ / "keep", "x");
  {
    auto kept = staged("kept");
    ASSERT_TRUE(kept.commit(out_.string()));
  }
  ASSERT_EQ(content(part_), "kept");
  fs::remove_all(out_);
  auto file = staged("body");
  ASSERT_FALSE(file.commit(out_.string()));
  EXPECT_EQ(content(out_), "body");
  EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
}

INSTANTIATE_TEST_SUITE_P(where_files_lock, with_any_locks,
                         testing::Values(file_locks::local, file_locks::only_for_writers, file_locks::none),
                         name_of);

// Another program put its own file at the staging path: that file is
// neither moved onto the output nor removed.
TEST_F(files_posix, only_the_file_this_run_wrote_is_moved_or_removed) {
  put(out_, "old");
  for (const bool finished : {true, false}) {
    {
      auto file = staged("ours", finished);
      fs::remove(part_);
      put(part_, "theirs");
      if (finished) {
        const auto failed = file.commit(out_.string());
        ASSERT_TRUE(failed);
        EXPECT_EQ(*failed, "the staging file was replaced by another program");
      }
    }
    EXPECT_EQ(content(out_), "old");
    EXPECT_EQ(content(part_), "theirs") << "finished: " << finished;
    fs::remove(part_);
  }
}

// The directory is flushed after the move, so that the move stays after a
// power loss; a failure of that flush leaves the output in place.
TEST_F(files_posix, the_directory_is_flushed_after_the_move) {
  struct stat dir {};
  ASSERT_EQ(::stat(dir_.c_str(), &dir), 0);
  for (const bool fail : {false, true}) {
    flushes = {dir.st_ino, out_.string(), {}, fail};
    auto file = staged(fail ? "second" : "first");
    const auto failed = file.commit(out_.string());
    const auto seen = flushes.seen;
    flushes = {};
    EXPECT_FALSE(failed);
    EXPECT_EQ(seen, std::vector<std::string>{fail ? "second" : "first"});
    EXPECT_EQ(content(out_), fail ? "second" : "first");
  }
}

TEST_F(files_posix, the_move_replaces_the_old_output_and_leaves_its_other_names_alone) {
  put(out_, "old");
  fs::create_hard_link(out_, dir_ / "other-name");
  auto file = staged("body");
  ASSERT_FALSE(file.commit(out_.string()));
  EXPECT_EQ(content(out_), "body");
  EXPECT_EQ(content(dir_ / "other-name"), "old");
  EXPECT_EQ(listing(), (std::vector<std::string>{"other-name", "out.bin"}));
}

TEST_F(files_posix, the_move_takes_the_place_of_an_empty_directory) {
  fs::create_directory(out_);
  auto file = staged("body");
  ASSERT_FALSE(file.commit(out_.string()));
  EXPECT_EQ(content(out_), "body");
}

// The staging file may be the only complete copy: it stays, whole.
TEST_F(files_posix, a_failed_move_keeps_the_staging_file) {
  fs::create_directory(out_);
  put(out_ / "keep", "x");
  {
    auto file = staged("body");
    const auto failed = file.commit(out_.string());
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, "Is a directory");
  }
  EXPECT_EQ(content(part_), "body");
  EXPECT_EQ(content(out_ / "keep"), "x");
}

// Far beyond the step at which write-back starts, in uneven pieces.
TEST_F(files_posix, a_long_body_arrives_whole) {
  std::string body(40 * 1024 * 1024 + 13, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 24);
  auto file = staging_file::create(part_.string());
  ASSERT_TRUE(file.ok());
  for (std::size_t at = 0, piece = 1000; at < body.size(); at += piece, piece = piece * 3 % 3000000 + 1)
    ASSERT_FALSE(file->write(body.data() + at, std::min(piece, body.size() - at)));
  ASSERT_FALSE(file->finish());
  ASSERT_FALSE(file->commit(out_.string()));
  EXPECT_TRUE(content(out_) == body);
}

TEST_F(files_posix, failures_carry_the_system_reason) {
  const auto missing = staging_file::create((dir_ / "no such dir" / "out.bin.part").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err().text, "No such file or directory");

  auto file = staged("body");
  const auto failed = file.commit((dir_ / "no such dir" / "out.bin").string());
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "No such file or directory");
}

}  // namespace
}  // namespace tiwo::platform
