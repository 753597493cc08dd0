// String, path, file and system utilities.
//
// Paths are UTF-8 byte strings. The library writes "/" as its separator and accepts "\" as well:
// the path functions take both as separators, and the file functions normalise "\" to "/" first,
// so both spellings reach the same file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Meshvane {

constexpr char kPathSeparator[] = "/";
constexpr char kAlternatePathSeparator[] = "\\";

// UTF-8 <-> UTF-32 wide strings. The whole input converts (embedded NULs included); an empty or
// malformed input (bad or overlong sequences, surrogates, code points above U+10FFFF) gives "".
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// Replaces every "\" by "/".
void NormalizePathInPlace(std::string& path);
std::string NormalizePath(std::string path);
// A copy ending in "/" (appended unless the path already ends with it; callers normalise first).
std::string AppendPathSeparator(const std::string& path);
// Keeps the text after the last separator; a path without one is unchanged.
void StripDirectory(std::string& path);
std::string GetFileName(const std::string& path);
// Keeps the text up to and including the last separator; a path without one becomes empty.
void GetDirectory(std::string& path);
// Removes the last "." and what follows, unless a separator follows it or it is the first
// character (".profile" stays).
void StripExtension(std::string& path);
// The text from the last "." on; "" when a separator follows it or there is none.
std::string GetExtension(const std::string& path);
// Makes the path absolute and removes "." and ".." steps; the path need not exist. Unchanged on
// failure.
void GetFullPath(std::string& path);

// Cuts text at every occurrence of delimiter and hands each piece with its number to callback,
// which returns whether to go on. A leading or doubled delimiter gives an empty piece, a trailing
// one does not; an empty text gives none. Returns the number of pieces accepted. An empty
// delimiter cuts nothing: a non-empty text is one piece.
uint32_t ForEachPiece(std::string_view text, std::string_view delimiter,
                      const std::function<bool(std::string_view piece, uint32_t number)>& callback);
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter);
// Spaces become "_", then everything but ASCII letters, digits and "_" is removed.
std::string SanitizeIdentifier(const std::string& text);

// Creates the directory (its last level only) unless something exists there; failures are ignored.
void EnsureDirectory(const std::string& path);
// True when the path names a readable file (not a directory).
bool FileExists(const std::string& path);
// Appends the files under directory whose names match the pattern's last part (fnmatch, case
// folded, "*" and "?"), looking in directory + the pattern's directory part. Names starting with
// "." are never listed or entered; when recursive, sub-directories are searched depth-first. Each
// directory is read in byte order of the names. Symbolic links to directories are not entered.
void FindFilesMatching(std::vector<std::string>& out, const std::string& pattern, bool recursive,
                       const std::string& directory);

// The hardware thread count, or `whenUnknown` when the platform reports none; never 0 for a
// non-zero `whenUnknown`. Callers that size work by it keep their own fallback: it fixes how a
// result is split, and some splits show in the output.
uint32_t GetHardwareThreadCount(uint32_t whenUnknown = 1);

}  // namespace Meshvane
