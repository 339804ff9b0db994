// Files and folders on POSIX, in the way the runtime library offers them. Paths are UTF-8 with "/".
// Symbolic links stand for junctions: they are reported as links and never entered.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Raised by the operations below that throw; what() is the message for people, with the cause.
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Path names an existing entry that is not a folder (a link counts by what it points at).
bool FileExists(const std::string& Path);
// Path names an existing folder (a link to a folder counts).
bool DirectoryExists(const std::string& Path);
// Path names a symbolic link (whether or not its target exists).
bool IsSymbolicLink(const std::string& Path);

// Creates one folder (its parent must exist); true when it was created.
bool CreateDir(const std::string& Path);
// Creates Path with every missing parent (default mode, umask applies). True when Path exists as a
// folder afterwards. A trailing "/" is allowed; an empty path gives false.
bool ForceDirectories(const std::string& Path);
// Removes an empty folder; true on success.
bool RemoveDir(const std::string& Path);
// Removes a file or a symbolic link (never a folder); true on success.
bool DeleteFile(const std::string& Path);
// Renames From to To, replacing a file of that name; true on success.
bool RenameFile(const std::string& From, const std::string& To);

// Creates the file (replacing the content of an existing one) and writes Size bytes of Data.
// Throws EFileError: "Cannot create file "PATH". CAUSE" or "Cannot write file "PATH". CAUSE".
// A file that was created but could not be written completely is removed again.
void WriteFileBytes(const std::string& Path, const void* Data, std::size_t Size);
inline void WriteFileBytes(const std::string& Path, std::string_view Bytes) {
  WriteFileBytes(Path, Bytes.data(), Bytes.size());
}
// Reads the whole file. Throws EFileError: "Cannot open file "PATH". CAUSE".
std::string ReadFileBytes(const std::string& Path);
// Copies the bytes of From into To (created or replaced). Throws EFileError.
void CopyFileBytes(const std::string& From, const std::string& To);

// One entry of a folder ("." and ".." are never listed).
struct TDirEntry {
  std::string Name;
  bool IsDir = false;   // a real folder (not a link to one)
  bool IsLink = false;  // a symbolic link, whatever it points at
};
// Lists the entries of Folder, hidden ones included. False when Folder cannot be read.
bool ListDirectory(const std::string& Folder, std::vector<TDirEntry>& Entries);

// Path with exactly one "/" appended unless it already ends with one.
std::string IncludeTrailingPathDelimiter(const std::string& Path);
