// Byte streams the backup archiver reads and writes: a POSIX file and a growable memory buffer. A caller that
// hands the archiver a stream of its own (the ":STREAM" archive name) derives from TStream.
//
// A stream is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to n bytes at the current position. Returns the count read (0 only at the end of the stream)
  // or -1 on a failure.
  virtual int64_t read(void* buf, size_t n) = 0;

  // Writes all n bytes at the current position; false on a failure (what was written stays).
  virtual bool write(const void* buf, size_t n) = 0;

  // The current position from the start of the stream, or -1 when it cannot be told.
  virtual int64_t position() = 0;

  // Moves the position on by n >= 0 bytes. Returns false on a failure or when the stream ends first.
  virtual bool skip(int64_t n) = 0;

  // Makes what was written durable. Returns false on a failure.
  virtual bool flush() { return true; }

  // Reads exactly n bytes; false when the stream fails or ends first.
  bool readFully(void* buf, size_t n);
};

// Why writing, flushing or creating a file failed with the error `err`, for a message that names the file:
// "the disk is full" for a full disk or quota (ENOSPC, EDQUOT), else the system's text of the error.
std::string writeFailure(int err);

// A file opened through a POSIX descriptor, closed by the destructor.
class TFileStream final : public TStream {
 public:
  enum Mode { ReadOnly, CreateTruncate, ReadWrite };

  TFileStream() = default;
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Opens path; CreateTruncate creates or empties the file with mode 0666 less the umask. Returns false
  // (errno set, and openError() saying why) when it cannot be opened. ReadOnly opens only a regular file,
  // without blocking on a FIFO or a device.
  bool open(const std::string& path, Mode mode);
  // Why the last open() failed.
  const std::string& openError() const { return openError_; }
  // Creates a new file from a mkstemp() template (its "XXXXXX" replaced by the name made).
  bool openTemporary(std::string& pathTemplate);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Closes the descriptor; false when close() reported a failure.
  bool close();

  int64_t read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;
  int64_t position() override;
  bool skip(int64_t n) override;
  bool flush() override;
  int64_t size();

 private:
  int fd_ = -1;
  std::string openError_;
};

// A stream over a byte vector it owns; writing past the end grows it.
class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}

  int64_t read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;
  int64_t position() override { return static_cast<int64_t>(pos_); }
  bool skip(int64_t n) override;

  void seek(size_t pos) { pos_ = pos; }
  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t>& data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};
