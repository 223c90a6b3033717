// The data cache: queue order, slot reuse, the heap fallback on a failed
// file write, destruction, and the safe creation of its temporary file.
#include "cache/DataCache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSlot = 4096;
constexpr char kName[] = "NQ4471wia.tmp";

// A private temporary-files directory per test, given to the cache through TMPDIR.
class DataCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvrcache-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmpdir_ = old, hadTmpdir_ = true;
    setenv("TMPDIR", directory_.c_str(), 1);
  }
  void TearDown() override {
    kvr::DestroyCache(cache);
    if (hadTmpdir_)
      setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  fs::path FilePath() const { return directory_ / kName; }
  static std::vector<uint8_t> Block(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> block(length);
    for (uint32_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>(seed + i * 13);
    return block;
  }
  int Put(const std::vector<uint8_t>& block) {
    return kvr::PutBlock(cache, block.data(), static_cast<uint32_t>(block.size()));
  }
  // Takes the head block; empty when the take failed.
  std::vector<uint8_t> Take() {
    std::vector<uint8_t> out(cache.blockSize);
    uint32_t stored = 0;
    if (!kvr::TakeBlock(cache, out.data(), cache.blockSize, &stored)) return {};
    out.resize(stored);
    return out;
  }
  // The head block's bytes not yet handed out, read in place; empty when
  // the peek failed.
  std::vector<uint8_t> Peek() {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (kvr::PeekHeadBlock(cache, &bytes, &length) != 1) return {};
    return std::vector<uint8_t>(bytes, bytes + length);
  }
  static std::vector<uint8_t> Part(const std::vector<uint8_t>& block, size_t from) {
    return std::vector<uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(from), block.end());
  }
  // (inFile, offset) of each queued block, head first.
  std::vector<std::pair<uint32_t, uint64_t>> Queue() const {
    std::vector<std::pair<uint32_t, uint64_t>> entries;
    for (auto* node = cache.queue.head; node != nullptr; node = node->next)
      entries.emplace_back(node->payload->inFile, node->payload->inFile ? node->payload->offset : 0);
    return entries;
  }

  kvr::DataCache cache;
  fs::path directory_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
};

TEST_F(DataCacheTest, BlocksComeBackInOrderWithTheirOwnLength) {
  // Makes sure takes return the oldest block whole, each with its stored length,
  // and that two unread blocks occupy two slots.
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  const auto a = Block(100, 1), b = Block(kSlot, 2);
  ASSERT_EQ(Put(a), 1);
  ASSERT_EQ(Put(b), 1);
  EXPECT_EQ(cache.fileEnd, 2u * kSlot);
  EXPECT_EQ(fs::file_size(FilePath()), 2u * kSlot);
  EXPECT_EQ(Take(), a);
  EXPECT_EQ(Take(), b);
  EXPECT_TRUE(Take().empty()) << "a third take found a block";
}

TEST_F(DataCacheTest, FreedSlotsAreReusedOldestFirst) {
  // Makes sure a put reuses the slot freed first, and the file grows only
  // when no freed slot waits: a table of puts and takes with the slot each
  // put must land in and fileEnd after it.
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  struct Step {
    char op;             // 'p' put, 't' take
    uint64_t slot;       // put: offset of the new tail block
    uint64_t fileEnd;    // after the step
  };
  const Step steps[] = {
      {'p', 0, kSlot},          {'t', 0, kSlot},          {'p', 0, kSlot},  // reuse of slot 0
      {'p', kSlot, 2 * kSlot},  {'p', 2 * kSlot, 3 * kSlot},
      {'t', 0, 3 * kSlot},      {'t', 0, 3 * kSlot},                       // frees 0, then kSlot
      {'p', 0, 3 * kSlot},      {'p', kSlot, 3 * kSlot},                    // oldest freed first
      {'p', 3 * kSlot, 4 * kSlot},
  };
  uint8_t seed = 0;
  std::vector<std::vector<uint8_t>> expected;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i);
    if (steps[i].op == 'p') {
      expected.push_back(Block(64 + seed, seed));
      ++seed;
      ASSERT_EQ(Put(expected.back()), 1);
      ASSERT_EQ(Queue().back(), (std::pair<uint32_t, uint64_t>{1, steps[i].slot}));
    } else {
      ASSERT_EQ(Take(), expected.front());
      expected.erase(expected.begin());
    }
    EXPECT_EQ(cache.fileEnd, steps[i].fileEnd);
  }
  for (const auto& block : expected) EXPECT_EQ(Take(), block);
}

TEST_F(DataCacheTest, TakeOnAnEmptyCacheFailsAndChangesNothing) {
  // Makes sure the empty answer is 0 with the destination and the cache untouched.
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  ASSERT_EQ(Put(Block(10, 3)), 1);
  ASSERT_FALSE(Take().empty());
  std::vector<uint8_t> out(kSlot, 0x5A);
  EXPECT_EQ(kvr::TakeBlock(cache, out.data(), kSlot), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(kSlot, 0x5A));
  EXPECT_EQ(cache.queue.count, 0);
  EXPECT_EQ(cache.freeSlots.count, 1);
  EXPECT_EQ(cache.fileEnd, kSlot);
}

TEST_F(DataCacheTest, OversizeBlockIsAcceptedAndNotStored) {
  // Makes sure a block longer than a slot gives 1 and leaves no trace.
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  EXPECT_EQ(Put(Block(kSlot + 1, 4)), 1);
  EXPECT_EQ(cache.queue.count, 0);
  EXPECT_EQ(cache.fileEnd, 0u);
  EXPECT_EQ(fs::file_size(FilePath()), 0u);
  EXPECT_TRUE(Take().empty());
}

// Makes file writes beyond `bytes` fail (EFBIG) while alive.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST_F(DataCacheTest, FailedFileWriteKeepsTheBlockOnTheHeapInQueueOrder) {
  // Makes sure a block the file refuses is held in memory, queued between the
  // file blocks around it, and comes back intact in its turn.
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  const auto a = Block(100, 10), b = Block(200, 20), heap = Block(300, 30), c = Block(400, 40);
  {
    FileSizeLimit limit(2 * kSlot + 50);  // slot 2 cannot be written whole
    ASSERT_EQ(Put(a), 1);
    ASSERT_EQ(Put(b), 1);
    ASSERT_EQ(Put(heap), 1);
    ASSERT_EQ(Take(), a);  // frees slot 0
    ASSERT_EQ(Put(c), 1);  // reuses slot 0
  }
  using Entry = std::pair<uint32_t, uint64_t>;
  EXPECT_EQ(Queue(), (std::vector<Entry>{{1, kSlot}, {0, 0}, {1, 0}}));
  EXPECT_EQ(cache.fileEnd, 2u * kSlot);
  EXPECT_EQ(Take(), b);
  EXPECT_EQ(Take(), heap);
  EXPECT_EQ(Take(), c);
}

TEST_F(DataCacheTest, HeadBlockIsHandedOutInPartsAndAReusedSlotShowsItsNewBlock) {
  // Makes sure a block read in place comes out in parts without losing or
  // repeating a byte, leaves the queue (freeing its slot) once less than a
  // unit is left, and that a slot read before shows the block written into
  // it later, not the old one.
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  const auto a = Block(300, 1), b = Block(kSlot, 2), c = Block(500, 3), d = Block(250, 4);
  ASSERT_EQ(Put(a), 1);
  ASSERT_EQ(Put(b), 1);
  EXPECT_EQ(Peek(), a);
  EXPECT_EQ(Peek(), a) << "a peek hands nothing out";
  ASSERT_EQ(kvr::ConsumeHeadBlock(cache, 100, 100), 1);
  EXPECT_EQ(Peek(), Part(a, 100));
  ASSERT_EQ(kvr::ConsumeHeadBlock(cache, 200, 100), 1);
  using Entry = std::pair<uint32_t, uint64_t>;
  EXPECT_EQ(Queue(), (std::vector<Entry>{{1, kSlot}}));
  ASSERT_EQ(Put(c), 1);  // into a's slot, whose view is still mapped
  EXPECT_EQ(Queue(), (std::vector<Entry>{{1, kSlot}, {1, 0}}));
  EXPECT_EQ(Peek(), b);
  ASSERT_EQ(kvr::ConsumeHeadBlock(cache, kSlot, 100), 1);
  EXPECT_EQ(Peek(), c);
  ASSERT_EQ(kvr::ConsumeHeadBlock(cache, 500, 100), 1);
  ASSERT_EQ(Put(d), 1);
  ASSERT_EQ(kvr::ConsumeHeadBlock(cache, 200, 100), 1);  // 50 bytes left: less than a unit
  EXPECT_TRUE(Queue().empty());
  EXPECT_TRUE(Peek().empty());
  EXPECT_EQ(kvr::ConsumeHeadBlock(cache, 1, 1), 0) << "nothing to consume";
  EXPECT_EQ(cache.fileEnd, 2u * kSlot);
}

TEST_F(DataCacheTest, HeapCopyIsHandedOutInPlaceInItsTurn) {
  // Makes sure a block held in memory is read in place between file blocks
  // and freed once handed out.
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  const auto a = Block(100, 10), heap = Block(300, 30);
  {
    FileSizeLimit limit(kSlot + 50);  // slot 1 cannot be written whole
    ASSERT_EQ(Put(a), 1);
    ASSERT_EQ(Put(heap), 1);
  }
  EXPECT_EQ(Peek(), a);
  ASSERT_EQ(kvr::ConsumeHeadBlock(cache, 100, 1), 1);
  EXPECT_EQ(Peek(), heap);
  ASSERT_EQ(kvr::ConsumeHeadBlock(cache, 150, 1), 1);
  EXPECT_EQ(Peek(), Part(heap, 150));
  ASSERT_EQ(kvr::ConsumeHeadBlock(cache, 150, 1), 1);
  EXPECT_TRUE(Queue().empty());
}

TEST_F(DataCacheTest, DestroyRemovesTheFileAndEveryQueuedBlock) {
  // Makes sure destruction deletes the file and empties both lists, heap
  // copies included (the leak checker of the sanitizer build sees a missed free).
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  ASSERT_EQ(Put(Block(100, 1)), 1);
  {
    FileSizeLimit limit(kSlot);
    ASSERT_EQ(Put(Block(100, 2)), 1);
  }
  ASSERT_EQ(Queue().back().first, 0u) << "second block should be a heap copy";
  ASSERT_EQ(Put(Block(100, 3)), 1);
  ASSERT_FALSE(Take().empty());
  ASSERT_TRUE(fs::exists(FilePath()));
  EXPECT_EQ(kvr::DestroyCache(cache), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(FilePath())));
  EXPECT_EQ(cache.queue.count, 0);
  EXPECT_EQ(cache.queue.head, nullptr);
  EXPECT_EQ(cache.freeSlots.count, 0);
  EXPECT_EQ(cache.file, nullptr);
  EXPECT_EQ(kvr::DestroyCache(cache), 1) << "a second destroy must be harmless";
}

TEST_F(DataCacheTest, DestroyOfACacheNeverCreatedSucceeds) {
  // Makes sure destroying an unused cache does nothing and reports success.
  kvr::DataCache unused;
  EXPECT_EQ(kvr::DestroyCache(unused), 1);
  EXPECT_EQ(unused.file, nullptr);
}

// The cache file made in a directory of its own when the name is held, and
// that directory; empty paths when the file lies at its name.
struct PlacedFile {
  fs::path file;
  fs::path directory;
};
PlacedFile PlacementOf(const kvr::DataCache& cache) {
  return {cache.path, cache.privateDirectory};
}

// Makes sure a symbolic link at the cache's path is neither followed nor
// removed: the cache goes into a new directory of our own (owner-only), and
// destruction removes that file and directory and nothing else.
TEST_F(DataCacheTest, PlantedLinkIsNotFollowedAndItsTargetStaysUntouched) {
  const fs::path target = directory_ / "victim";
  { std::ofstream(target) << "precious"; }
  fs::create_symlink(target, FilePath());
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  const PlacedFile placed = PlacementOf(cache);
  EXPECT_NE(placed.file, FilePath());
  EXPECT_EQ(placed.file.filename(), kName);
  EXPECT_EQ(placed.file.parent_path(), placed.directory.parent_path());
  EXPECT_EQ(placed.directory.parent_path().parent_path(), directory_);
  struct stat status {};
  ASSERT_EQ(lstat(placed.directory.parent_path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The cache works there.
  const std::vector<uint8_t> block(100, 7);
  ASSERT_EQ(kvr::PutBlock(cache, block.data(), 100), 1);
  EXPECT_EQ(Take(), block);
  EXPECT_TRUE(fs::is_symlink(FilePath()));
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "precious");
  EXPECT_EQ(kvr::DestroyCache(cache), 1);
  EXPECT_TRUE(fs::is_symlink(FilePath())) << "destroy removed a file it did not create";
  EXPECT_FALSE(fs::exists(placed.file));
  EXPECT_FALSE(fs::exists(placed.directory.parent_path()));
}

// Makes sure whatever else holds the name and is not a file of ours (another
// user's file, a directory) is neither opened nor removed, and the cache is
// made beside it in a directory of its own.
TEST_F(DataCacheTest, NameHeldByAnotherUserOrADirectoryIsLeftAlone) {
  struct Case {
    const char* what;
    bool needsRoot;
  };
  for (const Case& c : {Case{"another user's file", true}, Case{"a directory", false}}) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;  // planting another user's file needs root
    if (c.needsRoot) {
      { std::ofstream(FilePath()) << "theirs"; }
      ASSERT_EQ(chown(FilePath().c_str(), 65534, 65534), 0);
    } else {
      ASSERT_TRUE(fs::create_directory(FilePath()));
    }
    kvr::DataCache held;
    ASSERT_EQ(kvr::CreateCache(held, kSlot, kName), 1);
    EXPECT_NE(fs::path(held.path), FilePath());
    EXPECT_TRUE(fs::exists(held.path));
    if (c.needsRoot) {
      EXPECT_EQ(fs::file_size(FilePath()), 6u);
    }
    EXPECT_EQ(kvr::DestroyCache(held), 1);
    EXPECT_TRUE(fs::exists(FilePath()));
    fs::remove(FilePath());
  }
}

TEST_F(DataCacheTest, StaleFileOfOursIsReplacedByAnEmptyPrivateOne) {
  // Makes sure a leftover cache file of the same user is recreated empty, owner-only.
  { std::ofstream(FilePath()) << "left from a crashed scan"; }
  chmod(FilePath().c_str(), 0644);
  ASSERT_EQ(kvr::CreateCache(cache, kSlot, kName), 1);
  struct stat status {};
  ASSERT_EQ(lstat(FilePath().c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DataCacheTest, PathThatDoesNotFitIsRefused) {
  // Makes sure the 260-character path limit holds exactly: a directory of
  // 245 characters (+ '/' + name + NUL = 260) works, one more fails instead
  // of creating a truncated path.
  struct Case {
    size_t directoryLength;
    int result;
  };
  for (const Case& c : {Case{245, 1}, Case{246, 0}}) {
    const std::string base = directory_.string() + "/";
    ASSERT_LT(base.size(), c.directoryLength);
    const fs::path longDirectory = base + std::string(c.directoryLength - base.size(), 'd');
    ASSERT_TRUE(fs::create_directory(longDirectory));
    setenv("TMPDIR", longDirectory.c_str(), 1);
    kvr::DataCache longCache;
    EXPECT_EQ(kvr::CreateCache(longCache, kSlot, kName), c.result) << c.directoryLength;
    EXPECT_EQ(fs::exists(longDirectory / kName), c.result == 1) << c.directoryLength;
    kvr::DestroyCache(longCache);
    EXPECT_FALSE(fs::exists(longDirectory / kName));
  }
}

TEST_F(DataCacheTest, SlotsBeyondTwoGibibytesStayInTheFile) {
  // Makes sure file offsets are 64-bit: with 1 GiB slots the fourth block
  // lands at 3 GiB in the (sparse) file, not on the heap, and reads back.
  ASSERT_EQ(kvr::CreateCache(cache, 1u << 30, kName), 1);
  std::vector<std::vector<uint8_t>> blocks;
  for (uint8_t i = 0; i < 4; ++i) {
    blocks.push_back(Block(64, i));
    ASSERT_EQ(Put(blocks.back()), 1);
  }
  using Entry = std::pair<uint32_t, uint64_t>;
  EXPECT_EQ(Queue(), (std::vector<Entry>{{1, 0}, {1, 1ull << 30}, {1, 2ull << 30}, {1, 3ull << 30}}));
  EXPECT_EQ(cache.fileEnd, 4ull << 30);
  std::vector<uint8_t> out(64);
  for (const auto& block : blocks) {
    uint32_t stored = 0;
    ASSERT_EQ(kvr::TakeBlock(cache, out.data(), 64, &stored), 1);
    EXPECT_EQ(stored, 64u);
    EXPECT_EQ(out, block);
  }
}

}  // namespace
