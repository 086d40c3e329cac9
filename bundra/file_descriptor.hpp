// An open file descriptor that closes itself however the function that holds it ends.
#pragma once

#include <unistd.h>

namespace bundra {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  // Hands the descriptor over to a new owner.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Reports a failed close, which is where some file systems first admit a failed write.
  int release_and_close() { return ::close(release()); }

 private:
  int fd_;
};

}  // namespace bundra
