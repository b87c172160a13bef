// TBackupFile: the backup archiver. It packs a list of files (names, wildcard masks, " /s" for subfolders)
// into one ".obf" archive of independent zlib blocks, continues it in numbered volumes (".002", ".003", ...)
// when a size limit is set, and restores the files from such an archive.
//
// Archive layout (all integers int32 little-endian, texts 8-bit Big5 without terminator):
//   header:  title length, title, total size, file count           (first volume only)
//   records: name length, then
//            0                      end of the archive
//            "NEXT:DISK" + 3 digits the data continues in the named volume
//            any other name         file record: name, DOS date-time, segment
//   segment: "EC2\0", blocks (n > 0: n bytes of one zlib stream inflating to at most 16384 bytes;
//            n < 0: -n raw bytes), then int32 0
// A volume after the first starts with the segment continuing the file that was in work.
//
// The archiver knows nothing of windows: the caller's events are callbacks, and `OnPump` is called after each
// block so that a user interface can stay responsive and call Stop(). One object is used from one thread.
//
// Restoring treats the archive as untrusted input: stored names are reduced to a safe file name below the
// destination (a name whose file part is empty, "." or "..", or that holds a control character, is refused in
// either mode), sizes are bounded, and each file is written into a temporary folder (".obf-restore-*" in the
// destination, locked while the run lives). Only after the whole archive, up to its end record, was read
// without a fault are the target folders made and the files moved over their targets; a refused or stopped
// restore leaves the destination as it was, and a restore removes what a killed one left there. Every fault
// of an archive names the archive or volume being read and, within a file's data, the stored name; names in
// messages show control characters and bytes that are not UTF-8 escaped (\x00).
//
// Each further volume is asked for once; one still missing after the answer ends the restore with error 3.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_stream.h"

enum TBackupMode { bmAll, bmIncremental };
enum TCompressionLevel { clFastest, clNone, clDefault, clMax };
enum TRestoreMode { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };
// Whether the volume asked for by OnNeedDisk is about to be written (a backup) or read (a restore).
enum TVolumeAccess { vaWrite, vaRead };

// Raised by Restore and the stream variants' callees when an archive cannot be opened or is not an archive.
class EBackupFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TBackupFile {
 public:
  // Error codes reported through OnError and left in ErrorCode().
  enum Error {
    errNone = 0,
    errReadFile = 1,          // "Cannot read file"
    errOverwrite = 2,         // "Overwriting file failed" (kept for the table; nothing reports it)
    errReadArchive = 3,       // "Cannot read archive"
    errWriteArchive = 4,      // "Cannot write to archive"
    errArchiveType = 5,       // "Invalid archive type"
    errCompression = 6,       // "Compression error"
    errFileIdTemp = 7,        // "Cannot create temporary file to save the file IDs"
    errNoDestination = 8,     // "No destination folder given for the restore"
  };

  static constexpr int kBlockSize = 16384;
  // No block is started at or beyond MaxSize minus this reserve.
  static constexpr int kVolumeReserve = kBlockSize + 100;
  // The smallest volume limit with which every volume still takes at least one block.
  static constexpr int kMinVolumeSize = kVolumeReserve + 5;
  // Longest stored name or title a restore accepts.
  static constexpr int kMaxNameLength = 65536;
  // Largest file-ID list GetArchiveTitle loads into memory.
  static constexpr int64_t kMaxFileListBytes = 16 << 20;
  static constexpr const char* kStreamName = ":STREAM";
  static constexpr const char* kFileListName = "FILE:LIST";

  using ProgressEvent = std::function<void(TBackupFile& sender, const std::string& fileName, int percent,
                                           bool& cont)>;
  using NeedDiskEvent = std::function<void(TBackupFile& sender, uint16_t diskId, TVolumeAccess access,
                                           bool& cont)>;
  using RestoreFileEvent = std::function<void(TBackupFile& sender, std::string& fileName, int fa,
                                              bool& doRestore)>;
  // The stream is the temporary file the data went to; it replaces fileName once the whole archive was read.
  using FileRestoredEvent = std::function<void(TBackupFile& sender, std::string& fileName, TStream& stream)>;
  using ErrorEvent = std::function<void(TBackupFile& sender, int error, const std::string& errString)>;
  // Shows a message to the user; with askCancel the user chooses OK (true) or Cancel (false).
  using MessageBoxHook = std::function<bool(const std::string& text, bool askCancel)>;

  TBackupFile() = default;
  TBackupFile(const TBackupFile&) = delete;
  TBackupFile& operator=(const TBackupFile&) = delete;

  // --- properties -------------------------------------------------------------------------------------------
  std::string Version() const { return "5.10"; }
  void setVersion(const std::string&) {}  // read-only

  std::string BackupTitle = "";
  TBackupMode BackupMode() const { return backupMode_; }
  // Switching to bmIncremental also sets SetArchiveFlag.
  void setBackupMode(TBackupMode mode);
  TCompressionLevel CompressionLevel = clDefault;
  TRestoreMode RestoreMode = rmAll;
  // Volume size limit in bytes; 0 = one volume of any size. A limit below kMinVolumeSize (or negative)
  // makes Backup fail with error 4, as no volume could take a block.
  int32_t MaxSize = 0;
  bool SetArchiveFlag = false;
  bool RestoreFullPath = false;
  bool SaveFileID = false;

  ProgressEvent OnProgress;
  NeedDiskEvent OnNeedDisk;
  RestoreFileEvent OnRestoreFile;
  FileRestoredEvent OnFileRestored;
  ErrorEvent OnError;
  // Called after each block, in place of letting pending window messages through.
  std::function<void()> OnPump;
  // The file volume k of a backup is written to, asked as the volume is begun: volume 1 at the start, a later
  // one once it was agreed to (OnNeedDisk). An empty answer fails the backup with error 4. Unset: the archive
  // name, then VolumeName(archive name, k). Messages name the volume by its own name (the archive, b.002),
  // never by the file given here.
  std::function<std::string(int volume)> VolumeFileName;
  // Called once volume k was written to its end, made durable and closed: before the next volume is asked
  // for, and with `last` after the end record of the archive. A caller that writes volumes into other files
  // (VolumeFileName) puts the volume under its own name here, on the disk it is on. Returns "" or why that
  // failed; the backup then fails with error 4 and that detail.
  std::function<std::string(int volume, bool last)> OnVolumeWritten;
  // Stands in for the message boxes shown when OnNeedDisk or OnError is unset. Without it the next-volume
  // question is answered Cancel and an error report goes nowhere (ErrorCode() still tells).
  MessageBoxHook OnMessageBox;

  // --- working state of the last run --------------------------------------------------------------------------
  int32_t FileCount() const { return fileCount_; }
  int32_t FilesDone() const { return filesDone_; }
  int32_t TotalSize() const { return totalSize_; }
  int64_t BytesProcessed() const { return bytesProcessed_; }
  int64_t BytesWritten() const { return bytesWritten_; }
  const std::string& CurrentFile() const { return currentFile_; }
  int ErrorCode() const { return errorCode_; }
  // What went wrong beyond the code's text ("" when nothing more is known).
  const std::string& ErrorDetail() const { return errorDetail_; }
  bool Busy() const { return busy_; }

  // --- operations ----------------------------------------------------------------------------------------------
  // Writes the files of the list into the archive (and its volumes). True when the archive was written to its
  // end record; false on an error (reported through MessageError), a declined volume or Stop(). Before the
  // archive is touched, every name whose file part a restore would not give back as it is (a byte that is
  // not UTF-8, a control character, a backslash, a character Big5 holds only as a look-alike) is refused with
  // error 1, the detail naming the file and that character.
  bool Backup(const std::vector<std::string>& fileList, const std::string& archiveName);
  // Restores the files of the archive into the destination folder. True when no error occurred and the run
  // was not stopped. False at once for an archive file that does not exist, and with error 8 for an empty
  // destination. Throws EBackupFile("Cannot read archive: <archive>: <why>") when the archive cannot be
  // opened or its header read, and EBackupFile("Invalid archive type: <volume>: <why>") on a wrong segment
  // magic met while skipping a file. ErrorDetail() of a refused archive starts with the archive or volume
  // being read.
  bool Restore(const std::string& archiveName, const std::string& destination);
  // The stream variants work on the caller's stream from its current position; it is neither positioned
  // nor closed. They return false for a null stream and on any exception.
  bool BackupToStream(const std::vector<std::string>& fileList, TStream* stream);
  bool RestoreFromStream(TStream* stream, const std::string& destination);
  // Reads the header into title, TotalSize() and FileCount(); fills fileList (when given) from a "FILE:LIST"
  // first record. Reports error 3 when the archive cannot be opened and 5 when it cannot be read; a name
  // that does not exist leaves everything cleared.
  void GetArchiveTitle(const std::string& archiveName, std::vector<std::string>* fileList, std::string& title);
  void GetArchiveTitleFromStream(TStream* stream, std::vector<std::string>* fileList, std::string& title);
  // 100 minus the percentage of BytesWritten() over TotalSize() of the last backup; 0 when TotalSize() is 0.
  int CompressionRate() const;
  // Ends the current run after the block in work.
  void Stop() { continue_ = false; }
  // Reports an error code's text through OnError, else through OnMessageBox.
  void MessageError(int code);
  static std::string ErrorText(int code);

  // --- helpers shared with the forms and tests ------------------------------------------------------------------
  // The name of volume k (k >= 2): the archive name with its extension replaced by "." and k's last three
  // digits (b.obf -> b.002).
  static std::string VolumeName(const std::string& archiveName, int volume);
  // Expands one file-list entry (a name or mask, " /s" at its end for subfolders) into full names, appending
  // those not yet listed and not equal to the archive.
  void ExpandBackupFileList(const std::string& entry, const std::string& archiveName,
                            std::vector<std::string>& names);
  // DOS date-time (local time) of a Unix time, and back; fromDosDateTime returns false for an invalid value.
  static uint32_t toDosDateTime(int64_t unixTime);
  static bool fromDosDateTime(uint32_t dos, int64_t& unixTime);
  // The archive attribute (bit 0x20) of a file: set while the file changed since it was last stored.
  static bool archiveAttribute(const std::string& path);
  static void clearArchiveAttribute(const std::string& path);

 private:
  struct PendingFile;
  struct RunState;

  void fail(int code, std::string detail = {});
  // fail() with the detail "<volume being read>: <what>".
  void failIn(RunState& st, int code, const std::string& what);
  int percentOf(int64_t done) const;
  void progress(const std::string& name, int percent);
  void pump();
  bool askVolume(int volume, TVolumeAccess access);

  bool backupRun(const std::vector<std::string>& fileList, const std::string& archiveName, TStream* callerStream);
  bool writeArchive(RunState& st, const void* data, size_t n);
  bool writeArchiveInt32(RunState& st, int32_t v);
  // fail() with error 4: "<what> <volume being written>: <why>" (a full disk said so).
  void failWriting(RunState& st, const char* what);
  bool closeVolume(RunState& st);
  bool volumeWritten(RunState& st, bool last);
  // Opens the file of volume st.volume (VolumeFileName) for writing; false with error 4.
  bool openVolume(RunState& st);
  void writeSegment(RunState& st, TStream& in, int64_t& remaining, int64_t limit);

  bool restoreRun(const std::string& archiveName, std::string destination, TStream* callerStream);
  bool readSegment(RunState& st, TStream* out, bool outIsFile, int64_t maxBytes);
  std::string targetFor(const std::string& storedUtf8, const std::string& destination) const;
  bool startFile(RunState& st, const std::string& target);
  bool finishFile(RunState& st);
  bool commitFiles(RunState& st);

  void readArchiveInfo(const std::string& archiveName, TStream* callerStream, std::vector<std::string>* fileList,
                       std::string& title);

  TBackupMode backupMode_ = bmAll;
  int32_t fileCount_ = 0;
  int32_t filesDone_ = 0;
  int32_t totalSize_ = 0;
  uint64_t totalSize64_ = 0;  // the true total of a backup, for its percentages
  int64_t bytesProcessed_ = 0;
  int64_t bytesWritten_ = 0;
  std::string currentFile_;
  int errorCode_ = 0;
  std::string errorDetail_;
  bool busy_ = false;
  bool continue_ = true;
};
