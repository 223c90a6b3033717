// Windows realisation of the private file: CreateFileA with CREATE_NEW and a
// protected DACL for the current user only, wrapped in a C stream; 64-bit
// positioning with _fseeki64.
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <io.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/windows/WindowsSupport.h"

namespace kvr::platform {
namespace {

// The SID of the user this process runs as, in a buffer of its own.
std::unique_ptr<uint8_t[]> CurrentUserSid() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return nullptr;
  ScopedHandle token(rawToken);
  DWORD size = 0;
  // Called without a buffer, this fails but stores the needed byte count in size; size stays 0
  // when the query fails for another reason.
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  std::unique_ptr<uint8_t[]> info(new (std::nothrow) uint8_t[size]);
  if (!info || !GetTokenInformation(token.Get(), TokenUser, info.get(), size, &size))
    return nullptr;
  // This pointer leads into info, which is freed on return, so the SID is copied into a buffer of
  // its own.
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid;
  const DWORD sidLength = GetLengthSid(sid);
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[sidLength]);
  if (!copy || !CopySid(sidLength, copy.get(), sid)) return nullptr;
  return copy;
}

// A security descriptor whose DACL grants the file to `sid` alone and
// inherits nothing from the directory.
struct OwnerOnlySecurity {
  // After Build the descriptor points at the list in acl, so this object must stay alive until the
  // create call that uses it has returned. The SID itself is copied into the list.
  SECURITY_DESCRIPTOR descriptor;
  std::unique_ptr<uint8_t[]> acl;

  bool Build(PSID sid) {
    // ACCESS_ALLOWED_ACE already counts the first 4 bytes of the SID, so the sum is slightly
    // generous: a 28-byte SID gives 8 + 12 + 28 = 48 bytes, of which 44 are used.
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl.reset(new (std::nothrow) uint8_t[aclSize]);
    if (!acl) return false;
    PACL list = reinterpret_cast<PACL>(acl.get());
    return InitializeAcl(list, aclSize, ACL_REVISION) &&
           AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
           SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
};

HANDLE CreateNew(const char* path, SECURITY_DESCRIPTOR* descriptor) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  // Share mode 0 keeps others from opening the file for reading, writing or deleting while this
  // handle is open, and CREATE_NEW fails if the path exists.
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                     FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// A plain file (no link or other reparse point, no directory) owned by `sid`.
bool IsOwnStaleFile(const char* path, PSID sid) {
  // Opens a link itself rather than its target. READ_CONTROL is enough to read the owner. Without
  // backup semantics a directory can't be opened, so it ends as false here.
  ScopedHandle file(CreateFileA(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.Get(), &information)) return false;
  if (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return false;
  DWORD size = 0;
  GetKernelObjectSecurity(file.Get(), OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
  if (size == 0) return false;
  std::unique_ptr<uint8_t[]> security(new (std::nothrow) uint8_t[size]);
  if (!security || !GetKernelObjectSecurity(file.Get(), OWNER_SECURITY_INFORMATION,
                                            security.get(), size, &size))
    return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(security.get(), &owner, &defaulted) || owner == nullptr)
    return false;
  // owner points into the security buffer, so the comparison has to happen before that buffer is
  // released.
  return EqualSid(owner, sid) != FALSE;
}

}  // namespace

std::FILE* CreatePrivateFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  std::unique_ptr<uint8_t[]> sid = CurrentUserSid();
  OwnerOnlySecurity security;
  if (!sid || !security.Build(sid.get())) return nullptr;
  HANDLE file = CreateNew(path, &security.descriptor);
  // GetLastError is read before IsOwnStaleFile, whose own system calls would overwrite the error
  // code.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
      IsOwnStaleFile(path, sid.get())) {
    // If something else is put there in between, CREATE_NEW fails again.
    if (DeleteFileA(path)) file = CreateNew(path, &security.descriptor);
  }
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // On success the descriptor takes over the handle, so from here only the descriptor, or later
  // the stream, may be closed. Until then a failure must close the handle itself.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(file);
    DeleteFileA(path);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "w+b");
  if (stream == nullptr) {
    // The close comes before the delete because the file was opened without delete sharing, and
    // DeleteFileA would fail while it is open.
    _close(descriptor);  // closes the handle too
    DeleteFileA(path);
  }
  return stream;
}

bool PathHeldByOthers(const char* path) {
  // A path whose attributes can't be read, including a missing one, counts as not held.
  if (path == nullptr || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return false;
  std::unique_ptr<uint8_t[]> sid = CurrentUserSid();
  // Doubt counts as held: when the user's SID can't be had, or the file can't be opened or its
  // owner read, the result is true.
  return !sid || !IsOwnStaleFile(path, sid.get());
}

int CreatePrivateDirectory(const char* parent, const char* prefix, char* buffer, size_t size) {
  std::unique_ptr<uint8_t[]> sid = CurrentUserSid();
  OwnerOnlySecurity security;
  if (!sid || !security.Build(sid.get())) return 0;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &security.descriptor, FALSE};
  LARGE_INTEGER counter{};
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    QueryPerformanceCounter(&counter);
    // The name ends in the process id and the counter in hex: id 4660 and counter 1000000 on
    // attempt 0 give "00001234000f4240". Adding attempt changes the name even if the counter has
    // not moved between two tries.
    const int length = std::snprintf(buffer, size, "%s%s%08lx%08llx\\", parent, prefix,
                                     GetCurrentProcessId(),
                                     static_cast<unsigned long long>(counter.QuadPart) + attempt);
    // snprintf returns the length it needed, so a value of size or more means the path was cut
    // off; another attempt would not fit either.
    if (length <= 0 || static_cast<size_t>(length) >= size) break;
    // The directory is created under the path without its trailing separator, which is put back
    // only on success.
    buffer[length - 1] = '\0';
    if (CreateDirectoryA(buffer, &attributes)) {
      buffer[length - 1] = '\\';
      return 1;
    }
    // Only a name collision is worth another try; other errors, such as a missing parent, end the
    // loop at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  // Leaves an empty path, which RemovePrivateDirectory ignores. The early return above, taken when
  // no security descriptor can be built, leaves the buffer untouched.
  if (size > 0) buffer[0] = '\0';
  return 0;
}

void RemovePrivateDirectory(const char* path) {
  if (path != nullptr && path[0] != '\0') RemoveDirectoryA(path);
}

uint64_t CurrentProcessId() { return GetCurrentProcessId(); }

int FileSize(std::FILE* file, uint64_t* size) {
  struct _stat64 status {};
  // The size comes from the system, so bytes still waiting in the stream's buffer are not counted
  // until they are flushed.
  if (file == nullptr || _fstat64(_fileno(file), &status) != 0 || status.st_size < 0) return 0;
  *size = static_cast<uint64_t>(status.st_size);
  return 1;
}

int SeekFile(std::FILE* file, uint64_t offset) {
  // A larger offset would turn negative in the signed cast below: 2^63 would become the lowest
  // int64_t value.
  if (file == nullptr || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  return _fseeki64(file, static_cast<int64_t>(offset), SEEK_SET) == 0 ? 1 : 0;
}

}  // namespace kvr::platform
