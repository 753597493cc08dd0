/*
 * Checks string, path, text-encoding, thread-count and file-lookup helpers against literal
 * expected results. The helpers that need no files run through tables or single expectations, with
 * small adapters that turn the in-place path functions into expressions a table row can hold. The
 * helpers that look at the disk run in a fixture that gives each test its own temporary tree,
 * fills it with one-byte files and deletes it afterwards, so these tests cannot see one another's
 * files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Utilities.h"

using namespace Meshvane;
namespace fs = std::filesystem;

namespace {

using Pieces = std::vector<std::string>;

// Takes the path by value, so the in-place edit works on a copy and a string literal can be passed
// straight from a table row.
std::string Directory(std::string path) {
  GetDirectory(path);
  return path;
}

std::string WithoutExtension(std::string path) {
  StripExtension(path);
  return path;
}

std::string FullPath(std::string path) {
  GetFullPath(path);
  return path;
}

// A fresh directory per test under the test build's scratch folder.
class UtilitiesFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* scratch = getenv("MESHVANE_TEST_TMP");
    fs::path parent = scratch ? fs::path(scratch) : fs::path(::testing::TempDir());
    fs::create_directories(parent);
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer of its own.
    // Afterwards templ holds the name of the new folder.
    std::string templ = (parent / "utilities-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root = templ;
  }
  void TearDown() override { fs::remove_all(root); }
  // An output stream does not create folders, so the parents come first. The temporary stream
  // closes at the end of its statement, which puts the file on disk before a lookup runs.
  void Touch(const std::string& relative) {
    fs::create_directories((fs::path(root) / relative).parent_path());
    std::ofstream(fs::path(root) / relative) << "x";
  }
  std::vector<std::string> Find(const std::string& pattern, bool recursive, const std::string& directory) {
    std::vector<std::string> found;
    FindFilesMatching(found, pattern, recursive, directory);
    return found;
  }

  std::string root;
};

}  // namespace

TEST(Utilities, SplitStringPieces) {
  struct Case {
    const char* text;
    const char* delimiter;
    Pieces expected;
  };
  // An empty piece counts before a delimiter but not after the last one: "/reader" gives "" and
  // "reader", while "plugins/" gives just "plugins".
  const Case cases[] = {
      {"plugins/reader", "/", {"plugins", "reader"}},
      {"/reader", "/", {"", "reader"}},
      {"plugins/", "/", {"plugins"}},
      {"plugins//reader", "/", {"plugins", "", "reader"}},
      {"", "/", {}},
      {"/", "/", {""}},
      {"a::b::", "::", {"a", "b"}},
      {"aaa", "aa", {"", "a"}},  // occurrences do not overlap
      {"abc", "", {"abc"}},      // nothing to cut at
  };
  for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.delimiter), c.expected) << '"' << c.text << '"';
}

TEST(Utilities, ForEachPieceStopsWhenTheCallbackRefuses) {
  Pieces seen;
  // Numbers start at 0: "a" arrives with 0 and is accepted, "b" arrives with 1 and is refused. The
  // refused piece has been seen but is left out of the returned count, hence two pieces and a
  // count of 1.
  const uint32_t count = ForEachPiece("a,b,c,d", ",", [&](std::string_view piece, uint32_t number) {
    seen.emplace_back(piece);
    return number < 1;
  });
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(seen, (Pieces{"a", "b"}));
  EXPECT_EQ(ForEachPiece("a,b", ",", [](std::string_view, uint32_t) { return true; }), 2u);
}

TEST(Utilities, PathPartsWithEitherSeparator) {
  struct Case {
    const char* what;
    std::string actual;
    const char* expected;
  };
  // The calls run while the table is built, so a failing row shows the result but not the input;
  // the first column tells which row it was.
  const Case cases[] = {
      {"file name of mixed separators", GetFileName("dir\\sub/file.txt"), "file.txt"},
      {"file name of mixed separators, other order", GetFileName("dir/sub\\file.txt"), "file.txt"},
      {"file name without separator", GetFileName("file.txt"), "file.txt"},
      {"file name under root", GetFileName("/file.txt"), "file.txt"},
      {"file name of a directory path", GetFileName("dir/"), ""},
      {"directory", Directory("dir/file.txt"), "dir/"},
      {"directory of a bare name", Directory("file.txt"), ""},
      {"directory under root", Directory("/file.txt"), "/"},
      {"directory with backslash", Directory("a\\b/c"), "a\\b/"},
      {"last of two extensions", GetExtension("archive.tar.gz"), ".gz"},
      {"dot only in a directory", GetExtension("dir.d/file"), ""},
      {"dot only in a directory, backslash", GetExtension("dir.d\\file"), ""},
      {"trailing dot", GetExtension("name."), "."},
      {"leading dot", GetExtension(".profile"), ".profile"},
      {"no dot", GetExtension("name"), ""},
      {"strip the last extension", WithoutExtension("archive.tar.gz"), "archive.tar"},
      {"strip keeps a leading-dot name", WithoutExtension(".profile"), ".profile"},
      {"strip ignores a dot in a directory", WithoutExtension("dir.d/file"), "dir.d/file"},
      {"strip under a path", WithoutExtension("dir/file.png"), "dir/file"},
      {"append separator", AppendPathSeparator("dir"), "dir/"},
      {"separator already there", AppendPathSeparator("dir/"), "dir/"},
      {"normalise", NormalizePath("a\\b\\c/d"), "a/b/c/d"},
      {"sanitise", SanitizeIdentifier("hello world-42"), "hello_world42"},
      {"sanitise drops multi-byte characters", SanitizeIdentifier("caf\xC3\xA9 x"), "caf_x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;

  std::string path = "C:\\maps\\level";
  NormalizePathInPlace(path);
  EXPECT_EQ(path, "C:/maps/level");
  path = "dir/sub/file";
  StripDirectory(path);
  EXPECT_EQ(path, "file");
}

TEST(Utilities, FullPathNeedNotExist) {
  const std::string cwd = fs::current_path().string();
  // The folder missing-x does not exist, so the ".." has to be folded in the text of the path
  // rather than by asking the file system.
  EXPECT_EQ(FullPath("missing-x/../missing-y/file.txt"), cwd + "/missing-y/file.txt");
  EXPECT_EQ(FullPath("missing-a\\missing-b"), cwd + "/missing-a/missing-b");
  EXPECT_EQ(FullPath("/no-such-root/./q/../r"), "/no-such-root/r");
  EXPECT_EQ(FullPath(""), "");
  EXPECT_EQ(FullPath("/" + std::string(5000, 'a')), "/" + std::string(5000, 'a'));  // too long: unchanged
}

TEST(Utilities, Utf8AndWideConversions) {
  // The explicit lengths keep the embedded zero from ending the strings. The bytes add up as 3 for
  // a, zero and b, then 3, 4 and 2 for the three multi-byte characters, 12 in all. The wide string
  // has 6 units, which needs a wchar_t that holds U+1D11E in one unit.
  const std::string utf8("a\0b\xE2\x82\xAC\xF0\x9D\x84\x9E\xC3\xA9", 12);
  const std::wstring wide(L"a\0b\u20AC\U0001D11E\u00E9", 6);
  EXPECT_EQ(Utf8ToWide(utf8), wide);
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L""), "");

  const char* invalid[] = {
      "\xC3",              // truncated
      "ok\x80",            // stray continuation byte
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
  };
  // One bad sequence empties the whole result: "ok\x80" gives nothing, not "ok".
  for (const char* text : invalid) EXPECT_EQ(Utf8ToWide(text), L"") << text;
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xD800))), "");
  EXPECT_EQ(WideToUtf8(std::wstring(L"a") + wchar_t(0x110000)), "");
}

TEST(Utilities, HardwareThreadCountIsNeverZero) { EXPECT_GE(GetHardwareThreadCount(), 1u); }

TEST_F(UtilitiesFiles, FindFilesMatchingByPattern) {
  for (const char* file : {"A.DLL", "b.dll", "c.txt", ".hidden.dll", "sub/d.Dll", "sub/deeper/g.dll",
                           "sub/.skip/e.dll", ".hiddendir/f.dll", "other/h.so"}) {
    Touch(file);
  }
  // The link leads back to the root. A recursive search that followed it would list the same files
  // again under sub/loop, which the exact lists below would show.
  fs::create_directory_symlink(root, fs::path(root) / "sub" / "loop");

  const std::string r = root + "/";
  // Matching ignores case and skips names with a leading dot. The vectors are compared in order,
  // so the sorting of the results is part of the check.
  EXPECT_EQ(Find("*.dll", false, root), (Pieces{r + "A.DLL", r + "b.dll"}));
  EXPECT_EQ(Find("*.dll", true, root), (Pieces{r + "A.DLL", r + "b.dll", r + "sub/d.Dll", r + "sub/deeper/g.dll"}));
  EXPECT_EQ(Find("sub/*.DLL", false, root), (Pieces{r + "sub/d.Dll"}));
  // The pattern may name a folder, with either separator, and a directory that already ends in a
  // slash must not yield a double one.
  EXPECT_EQ(Find("sub\\?.dll", false, root + "/"), (Pieces{r + "sub/d.Dll"}));
  // A directory spelled with backslashes reaches the same files.
  std::string backslashed = root;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(Find("*.dll", false, backslashed), (Pieces{r + "A.DLL", r + "b.dll"}));
  EXPECT_EQ(Find("*.so", true, root), (Pieces{r + "other/h.so"}));
  EXPECT_EQ(Find("*.dll", true, root + "/missing"), Pieces{});

  // Results are appended, so what the vector held before the call stays in front.
  std::vector<std::string> found = {"kept"};
  FindFilesMatching(found, "c.*", false, root);
  EXPECT_EQ(found, (Pieces{"kept", r + "c.txt"}));
}

TEST_F(UtilitiesFiles, FileExistsAndEnsureDirectory) {
  Touch("dir/file.txt");
  EXPECT_TRUE(FileExists(root + "/dir/file.txt"));
  EXPECT_TRUE(FileExists(root + "/dir\\file.txt"));
  EXPECT_FALSE(FileExists(root + "/dir"));
  EXPECT_FALSE(FileExists(root + "/dir/missing.txt"));

  EnsureDirectory(root + "/made");
  EXPECT_TRUE(fs::is_directory(root + "/made"));
  // A second call on an existing folder has to leave it as it is.
  EnsureDirectory(root + "/made");
  EnsureDirectory(root + "\\made2");
  EXPECT_TRUE(fs::is_directory(root + "/made2"));
  EnsureDirectory(root + "/x/y");  // only the last level is made
  EXPECT_FALSE(fs::exists(root + "/x"));
  EnsureDirectory(root + "/dir/file.txt");  // something is there already
  EXPECT_TRUE(fs::is_regular_file(root + "/dir/file.txt"));
}
