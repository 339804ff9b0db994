// Files and folders, the same operations on both systems. Paths are UTF-8; on Windows they are
// passed to the wide file functions, and "\" and "/" both separate folders there.
// Symbolic links (and on Windows junctions, reparse points) are reported as links and never entered.
// Halves: unix/Files.cpp (POSIX), win/Files.cpp (kernel32 wide functions).
#pragma once

#include <cstddef>
#include <cstdint>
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
// Path names a symbolic link or junction (whether or not its target exists).
bool IsSymbolicLink(const std::string& Path);

// Which file a path leads to (links followed): device and inode on POSIX, volume serial and file
// index on Windows. Two paths of one file give equal identities, whatever their texts.
struct TFileIdentity {
  uint64_t Volume = 0;
  uint64_t Index = 0;
  bool operator==(const TFileIdentity&) const = default;
};
// False when Path leads to nothing.
bool GetFileIdentity(const std::string& Path, TFileIdentity& Identity);
// Both paths lead to one existing file or folder.
bool IsSameFile(const std::string& A, const std::string& B);

// Creates one folder (its parent must exist); true when it was created.
bool CreateDir(const std::string& Path);
// Creates Path with every missing parent (default mode, umask applies). True when Path exists as a
// folder afterwards. A trailing separator is allowed; an empty path gives false.
bool ForceDirectories(const std::string& Path);
// Removes an empty folder; true on success.
bool RemoveDir(const std::string& Path);
// Removes a file or a link (never a folder); true on success. (Not DeleteFile: a Windows macro.)
bool RemoveFile(const std::string& Path);
// Renames From to To, replacing a file of that name; true on success.
bool RenameFile(const std::string& From, const std::string& To);
// Deletes Folder with everything beneath it, depth first, and reports nothing. A link or junction
// is removed as a link, never entered; an entry that cannot be deleted stays, and so do the folders
// that hold it. A Folder that cannot be listed is left as it is.
void DeleteTree(const std::string& Folder);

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

// Durable replace: the bytes go into a temporary file beside Path, which is flushed to disk, renamed
// over Path, and then the folder is flushed, so that a file of Path's name is always complete and
// outlives a power loss once the call has returned. Whatever fails, the temporary file is removed
// and Path keeps what it held. The temporary name starts with "." and ends with
// DurableTempSuffix, so it never reads as a document's name. Throws EFileError as WriteFileBytes.
void WriteFileDurably(const std::string& Path, std::string_view Bytes);
// As WriteFileDurably, with the bytes of the file From (read in pieces). Throws EFileError:
// "Cannot open file "FROM". CAUSE" and the messages of WriteFileDurably.
void CopyFileDurably(const std::string& From, const std::string& To);
// Flushes the existing file Path to disk, then the folder that holds it. False when it cannot be
// opened or flushed.
bool SyncToDisk(const std::string& Path);
// The end of every temporary file name of the durable writes.
extern const std::string_view DurableTempSuffix;
// Removes the temporary files that durable writes of processes no longer running left in Folder
// (an interrupted write: a crash, a power loss). Those of running processes are left alone.
void RemoveStaleTempFiles(const std::string& Folder);

// One entry of a folder ("." and ".." are never listed).
struct TDirEntry {
  std::string Name;
  bool IsDir = false;   // a real folder (not a link to one)
  bool IsLink = false;  // a symbolic link or junction, whatever it points at
};
// Lists the entries of Folder, hidden ones included. False when Folder cannot be read.
bool ListDirectory(const std::string& Folder, std::vector<TDirEntry>& Entries);
