// File and memory streams for the backup archiver.
#include "archive_stream.h"

#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

// Moves bytes to and from a file descriptor or a memory buffer, with reads, writes and skips
// sharing one current position. In the file stream, fd_ is -1 while closed; both ways of opening
// first close what was held, and I/O on a closed stream fails. A failed file write leaves its
// cause in errno, so writeFailure must get that value before another system call replaces it.
// readFully builds on the virtual read and so serves either stream.
std::string writeFailure(int err) {
  if (err == ENOSPC || err == EDQUOT) return "the disk is full";
  return std::strerror(err);
}

// Loops because one read may return fewer bytes than asked. Zero bytes succeed without a read;
// after a failure the bytes already taken stay consumed.
bool TStream::readFully(void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    int64_t got = read(p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

TFileStream::~TFileStream() { close(); }

bool TFileStream::open(const std::string& path, Mode mode) {
  close();
  openError_.clear();
  if (mode == ReadOnly) {
    fileread::ReadFile file;
    const fileread::Status status = file.open(path, fileread::kArchiveLimit);
    if (status != fileread::Status::Ok) {
      openError_ = file.reason();
      errno = status == fileread::Status::Missing ? ENOENT : EINVAL;
      return false;
    }
    fd_ = file.release();
    return true;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case ReadOnly: flags |= O_RDONLY; break;
    case CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case ReadWrite: flags |= O_RDWR; break;
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) openError_ = writeFailure(errno);
  return fd_ >= 0;
}

bool TFileStream::openTemporary(std::string& pathTemplate) {
  close();
  fd_ = ::mkostemp(pathTemplate.data(), O_CLOEXEC);
  return fd_ >= 0;
}

bool TFileStream::close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  // Cleared even when close fails, so the destructor cannot close a number the system may have
  // reused.
  fd_ = -1;
  return r == 0;
}

int64_t TFileStream::read(void* buf, size_t n) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool TFileStream::write(const void* buf, size_t n) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t r = ::write(fd_, p, n);
    if (r < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so one is supplied for the message.
    if (r == 0) errno = EIO;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int64_t TFileStream::position() {
  if (fd_ < 0) return -1;
  return ::lseek(fd_, 0, SEEK_CUR);
}

bool TFileStream::skip(int64_t n) {
  if (fd_ < 0 || n < 0) return false;
  off_t here = ::lseek(fd_, 0, SEEK_CUR);
  struct stat st;
  if (here < 0 || ::fstat(fd_, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    // lseek would go past the end without an error. In a 100-byte file at 90, skipping 20 fails
    // because only 10 remain.
    if (n > st.st_size - here) return false;
    return ::lseek(fd_, n, SEEK_CUR) >= 0;
  }
  uint8_t scratch[4096];  // not seekable: read and drop
  while (n > 0) {
    int64_t got = read(scratch, n < static_cast<int64_t>(sizeof scratch) ? static_cast<size_t>(n) : sizeof scratch);
    if (got <= 0) return false;
    n -= got;
  }
  return true;
}

bool TFileStream::flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

int64_t TFileStream::size() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int64_t TMemoryStream::read(void* buf, size_t n) {
  // seek may put pos_ past the end; returning here keeps the subtraction below from wrapping.
  if (pos_ >= data_.size()) return 0;
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return static_cast<int64_t>(k);
}

bool TMemoryStream::write(const void* buf, size_t n) {
  if (n == 0) return true;
  // With 10 bytes held and pos_ at 8, writing 5 grows the buffer to 13. A gap left by seek is
  // filled with zeros.
  if (pos_ + n > data_.size()) data_.resize(pos_ + n);
  std::memcpy(data_.data() + pos_, buf, n);
  pos_ += n;
  return true;
}

bool TMemoryStream::skip(int64_t n) {
  // The min makes the remainder zero when pos_ lies past the end, instead of a huge unsigned
  // number.
  if (n < 0 || static_cast<uint64_t>(n) > data_.size() - std::min(pos_, data_.size())) return false;
  pos_ += static_cast<size_t>(n);
  return true;
}
