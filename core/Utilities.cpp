/*
 * Converts text encodings, edits paths, splits text and queries the file system through free
 * functions that share no state. The path editors rest on two backward scans, one for the last
 * separator and one for the extension dot, so they agree on where a name begins. The file search
 * combines them: it splits its pattern into directory and name, lists and sorts one directory,
 * then calls itself with a longer pattern for each sub-directory.
 */
#include "core/Utilities.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

namespace Meshvane {
namespace {

// GetFullPath rejects results of this many bytes or more, so the longest path it returns has 4095.
constexpr size_t kFullPathCapacity = 4096;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Position of the last "/" or "\", or npos.
size_t FindLastSeparator(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

// Position of the last "." not followed by a separator, or npos.
size_t FindExtensionDot(const std::string& path) {
  // Whichever comes first from the end decides: "a/b.c" stops at the dot and gives 3, while
  // "a.b/c" meets the separator first and has no extension.
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '.') return i - 1;
    if (IsSeparator(path[i - 1])) return std::string::npos;
  }
  return std::string::npos;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool IsValidCodePoint(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    uint32_t code = 0;
    size_t length = 0;
    // Smallest code point that needs this many bytes. The bytes C0 80 decode to 0, which is below
    // 0x80, so the overlong form is rejected.
    uint32_t minimum = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      length = 2;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      length = 3;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      length = 4;
      minimum = 0x10000;
    } else {
      return std::wstring();
    }
    // Keeps the loop below inside the text when a sequence is cut off at its end; i is below size
    // here, so the subtraction cannot wrap.
    if (size - i < length) return std::wstring();
    for (size_t k = 1; k < length; ++k) {
      if (!IsContinuation(bytes[i + k])) return std::wstring();
      // Each continuation byte adds six low bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    if (code < minimum || !IsValidCodePoint(code)) return std::wstring();
    wide.push_back(static_cast<wchar_t>(code));
    i += length;
  }
  return wide;
}

std::string WideToUtf8(std::wstring_view text) {
  static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 here");
  std::string utf8;
  utf8.reserve(text.size());
  for (const wchar_t character : text) {
    // As an unsigned value, a negative wchar_t becomes huge and fails the range check.
    const uint32_t c = static_cast<uint32_t>(character);
    if (!IsValidCodePoint(c)) return std::string();
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

void NormalizePathInPlace(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

std::string NormalizePath(std::string path) {
  NormalizePathInPlace(path);
  return path;
}

std::string AppendPathSeparator(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + kPathSeparator;
}

void StripDirectory(std::string& path) {
  const size_t separator = FindLastSeparator(path);
  if (separator != std::string::npos) path.erase(0, separator + 1);
}

std::string GetFileName(const std::string& path) {
  std::string name = path;
  StripDirectory(name);
  return name;
}

void GetDirectory(std::string& path) {
  const size_t separator = FindLastSeparator(path);
  // The separator stays, so directory and file name joined give the path again; FindFilesMatching
  // relies on this when it builds paths.
  path.resize(separator == std::string::npos ? 0 : separator + 1);
}

void StripExtension(std::string& path) {
  const size_t dot = FindExtensionDot(path);
  if (dot != std::string::npos && dot > 0) path.resize(dot);
}

std::string GetExtension(const std::string& path) {
  // A dot at position 0 counts here, unlike in StripExtension: ".profile" is its own extension.
  const size_t dot = FindExtensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

void GetFullPath(std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(NormalizePath(path), error);
  if (error) return;
  // ".." steps are removed textually, without looking at the disk, so a symbolic link before one
  // is not followed.
  std::string full = absolute.lexically_normal().string();
  if (full.empty() || full.size() >= kFullPathCapacity) return;
  path = std::move(full);
}

uint32_t ForEachPiece(std::string_view text, std::string_view delimiter,
                      const std::function<bool(std::string_view piece, uint32_t number)>& callback) {
  uint32_t count = 0;
  size_t start = 0;
  // An empty delimiter would be found at start every time and the loop would never advance.
  if (!delimiter.empty()) {
    // With "," the text "a,,b," gives "a", "" and "b"; start then equals the text size, so no last
    // piece follows and 3 is returned.
    for (size_t found = text.find(delimiter); found != std::string_view::npos;
         found = text.find(delimiter, start)) {
      if (!callback(text.substr(start, found - start), count)) return count;
      ++count;
      start = found + delimiter.size();
    }
  }
  if (start != text.size()) {
    if (!callback(text.substr(start), count)) return count;
    ++count;
  }
  return count;
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  pieces.reserve(16);
  ForEachPiece(text, delimiter, [&](std::string_view piece, uint32_t) {
    // The piece is a view into text; the copy lets the result outlive it.
    pieces.emplace_back(piece);
    return true;
  });
  return pieces;
}

std::string SanitizeIdentifier(const std::string& text) {
  std::string identifier;
  identifier.reserve(text.size());
  for (char c : text) {
    // Must precede the test, which would drop a space: "my part-2" becomes "my_part2".
    if (c == ' ') c = '_';
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) identifier.push_back(c);
  }
  return identifier;
}

void EnsureDirectory(const std::string& path) {
  const std::string normalized = NormalizePath(path);
  struct stat info;
  if (stat(normalized.c_str(), &info) != 0) mkdir(normalized.c_str(), 0777);
}

bool FileExists(const std::string& path) {
  const std::string normalized = NormalizePath(path);
  // A directory opens as a stream here but is no file.
  struct stat info;
  if (stat(normalized.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  std::ifstream stream(normalized, std::ios::binary);
  return stream.good();
}

void FindFilesMatching(std::vector<std::string>& out, const std::string& pattern, bool recursive,
                       const std::string& directory) {
  const std::string base = AppendPathSeparator(NormalizePath(directory));
  std::string patternDirectory = NormalizePath(pattern);
  GetDirectory(patternDirectory);
  const std::string namePattern = GetFileName(pattern);
  const std::string searchDirectory = base + patternDirectory;

  struct Entry {
    std::string name;
    bool file;
    bool directory;
  };
  // Collecting first closes the directory before any recursion, so a deep tree does not hold one
  // open handle per level.
  std::vector<Entry> entries;
  std::error_code error;
  // A directory that cannot be opened adds nothing; an error midway ends the listing but keeps the
  // entries already read.
  for (std::filesystem::directory_iterator it(searchDirectory, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    // Type errors are not reported: a failed query answers false. A link to a regular file still
    // counts as a file.
    std::error_code typeError;
    const bool file = it->is_regular_file(typeError);
    // Following a linked directory could loop forever.
    const bool realDirectory = !it->is_symlink(typeError) && it->is_directory(typeError);
    entries.push_back({std::move(name), file, realDirectory});
  }
  // Listing order differs between file systems; results must not.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  for (const Entry& entry : entries) {
    if (entry.file) {
      if (fnmatch(namePattern.c_str(), entry.name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0) {
        out.push_back(searchDirectory + entry.name);
      }
    } else if (entry.directory && recursive) {
      FindFilesMatching(out, patternDirectory + entry.name + kPathSeparator + namePattern, recursive, directory);
    }
  }
}

uint32_t GetHardwareThreadCount(uint32_t whenUnknown) {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? whenUnknown : static_cast<uint32_t>(count);
}

}  // namespace Meshvane
