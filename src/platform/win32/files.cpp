// Only Win32 file calls; no rule of the launcher lives here.
#include "platform/files.h"

#include "platform/errors.h"
#include "platform/os_calls.h"
#include "platform/win32/win32.h"

#include <knownfolders.h>
#include <shlobj.h>

const wchar_t PathSeparator = L'\\';
const size_t PathRootLength = 3;

namespace {
HANDLE H(const File& f) { return reinterpret_cast<HANDLE>(f.handle); }

DWORD ShareFlags(Share share) {
  switch (share) {
    case Share::None: return 0;
    case Share::Read: return FILE_SHARE_READ;
    case Share::ReadDelete: return FILE_SHARE_READ | FILE_SHARE_DELETE;
    case Share::ReadWriteDelete: return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  return 0;
}

bool Adopt(HANDLE h, File& out) {
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseFile(out);
  out.handle = reinterpret_cast<intptr_t>(h);
  return true;
}

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }
}  // namespace

void CloseFile(File& file) {
  if (file.handle != -1) CloseHandle(H(file));
  file.handle = -1;
}

bool OsOpenForReading(const std::wstring& path, Share share, bool sequential, File& out) {
  return Adopt(CreateFileW(path.c_str(), GENERIC_READ, ShareFlags(share), nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0), nullptr),
               out);
}

bool OsCreateForWriting(const std::wstring& path, CreateMode mode, Share share, File& out) {
  return Adopt(CreateFileW(path.c_str(), GENERIC_WRITE, ShareFlags(share), nullptr,
                           mode == CreateMode::Always ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
               out);
}

bool OsReadSome(File& file, void* buffer, uint32_t size, uint32_t& got) {
  DWORD n = 0;
  if (!ReadFile(H(file), buffer, size, &n, nullptr)) return false;
  got = n;
  return true;
}

bool OsWriteAll(File& file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(H(file), p, chunk, &written, nullptr)) return false;
    if (written != chunk) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

bool OsFlushFile(File& file) { return FlushFileBuffers(H(file)) != 0; }

void StartWriteBack(File&) {}

bool SeekTo(File& file, uint64_t offset) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(H(file), li, nullptr, FILE_BEGIN) != 0;
}

bool CutHere(File& file) { return SetEndOfFile(H(file)) != 0; }

bool SizeOfFile(File& file, uint64_t& size) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(H(file), &li)) return false;
  size = static_cast<uint64_t>(li.QuadPart);
  return true;
}

FileView::~FileView() { Unmap(*this); }

bool MapForReading(const std::wstring& path, FileView& view) {
  // Every kind of sharing: a game that holds its archive open for writing must not keep it from
  // being read. While the view exists, Windows refuses to cut the file shorter; bytes changed
  // under it are caught by the caller's own check of what it made.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER li;
  if (!GetFileSizeEx(file, &li)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return false;
  }
  HANDLE mapping = nullptr;
  const void* data = nullptr;
  if (li.QuadPart > 0) {
    mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping) data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!data) {
      const DWORD error = GetLastError();
      if (mapping) CloseHandle(mapping);
      CloseHandle(file);
      SetLastError(error);
      return false;
    }
  }
  Unmap(view);
  view.data = static_cast<const uint8_t*>(data);
  view.size = static_cast<uint64_t>(li.QuadPart);
  view.file = reinterpret_cast<intptr_t>(file);
  view.mapping = mapping ? reinterpret_cast<intptr_t>(mapping) : -1;
  return true;
}

void LetGoOfRange(FileView&, uint64_t, uint64_t) {}

namespace {
// The read in progress on this thread: where a failed page's fault goes back to, and the view's
// bytes, so that a fault anywhere else is left to its usual end.
struct ViewRead {
  void* back[5];  // __builtin_setjmp's buffer
  const uint8_t* begin;
  const uint8_t* end;
};
thread_local ViewRead* current_read = nullptr;

// Where a thread resumes after a fault in the view it reads: at its ReadThroughView, the frames
// of the read above it abandoned. A plain jump, with no unwinding: those frames hold nothing to
// release.
[[noreturn]] void BackToTheViewRead() { __builtin_longjmp(current_read->back, 1); }

// A page of a view that the system could not bring in. A handler of the whole process, asked
// before any frame's: only this thread's read of this view is its business.
LONG CALLBACK OnInPageError(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  // The code first: every exception of every thread comes here, and the thread's own storage is
  // no business of an exception that is not ours (MinGW makes it on a thread's first look).
  if (r->ExceptionCode != EXCEPTION_IN_PAGE_ERROR || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  ViewRead* const read = current_read;
  if (!read) return EXCEPTION_CONTINUE_SEARCH;
  const uint8_t* const at = reinterpret_cast<const uint8_t*>(r->ExceptionInformation[1]);
  if (at < read->begin || at >= read->end) return EXCEPTION_CONTINUE_SEARCH;
  // The thread goes on as if the faulting instruction had called BackToTheViewRead: on a stack
  // below the fault's own, aligned as at a call's entry (8 bytes past a 16-byte boundary).
  CONTEXT* const c = e->ContextRecord;
  c->Rsp = ((c->Rsp - 512) & ~DWORD64{15}) - 8;
  c->Rip = reinterpret_cast<DWORD64>(&BackToTheViewRead);
  return EXCEPTION_CONTINUE_EXECUTION;
}
}  // namespace

bool ReadThroughView(const FileView& view, void (*read)(void* context), void* context) {
  // Without the handler (the call failed), a fault ends the process as it would anyway.
  static const PVOID handler = AddVectoredExceptionHandler(1, OnInPageError);
  (void)handler;
  ViewRead here;
  here.begin = view.data;
  here.end = view.data + view.size;
  ViewRead* const outer = current_read;
  if (__builtin_setjmp(here.back) != 0) {
    current_read = outer;
    return false;
  }
  current_read = &here;
  OsCalls.view_read(view, read, context);
  current_read = outer;
  return true;
}

void OsFaultInView(const FileView& view, uint64_t offset) {
  // As the system raises it: a read (0), the address, and the status of the read that failed.
  constexpr ULONG_PTR DeviceDataError = 0xC000009C;  // STATUS_DEVICE_DATA_ERROR
  const ULONG_PTR info[3] = {0, reinterpret_cast<ULONG_PTR>(view.data + offset), DeviceDataError};
  RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, info);
}

void Unmap(FileView& view) {
  if (view.data) UnmapViewOfFile(view.data);
  if (view.mapping != -1) CloseHandle(reinterpret_cast<HANDLE>(view.mapping));
  if (view.file != -1) CloseHandle(reinterpret_cast<HANDLE>(view.file));
  view.data = nullptr;
  view.size = 0;
  view.file = view.mapping = -1;
}

namespace {
// Whether the reparse point at `path` names another path (IsReparseTagNameSurrogate: symbolic
// links, junctions, volume mount points). Its tag comes from a search for the name itself, which
// does not follow it. A tag that cannot be read counts as a link: Wine reports a Unix symbolic
// link to a folder as a reparse point with tag 0.
bool ReparsePointIsLink(const std::wstring& path) {
  // A search wants the name without a trailing separator.
  std::wstring name = path;
  while (name.size() > PathRootLength && name.back() == L'\\') name.pop_back();
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(name.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return true;
  FindClose(h);
  const DWORD tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.dwReserved0 : 0;
  return tag == 0 || IsReparseTagNameSurrogate(tag);
}
}  // namespace

bool QueryPath(const std::wstring& path, PathInfo& info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  PathInfo r;
  // GetFileAttributesExW describes a link itself, never what it leads to.
  r.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && ReparsePointIsLink(path);
  r.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  r.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  r.system = (data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  r.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  r.size = r.is_folder ? 0 : Join(data.nFileSizeHigh, data.nFileSizeLow);
  r.mtime = Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  info = r;
  return true;
}

bool OsSetNormalAttributes(const std::wstring& path) { return SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL) != 0; }

MoveResult OsMoveReplace(const std::wstring& from, const std::wstring& to, bool write_through) {
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (write_through ? MOVEFILE_WRITE_THROUGH : 0);
  // One call: it either moved the file (durably, with write-through) or changed nothing.
  return MoveFileExW(from.c_str(), to.c_str(), flags) ? MoveResult::Moved : MoveResult::NotMoved;
}

bool OsCopyOver(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0; }

uint32_t OsRemoveFile(const std::wstring& path) { return DeleteFileW(path.c_str()) ? 0 : GetLastError(); }

bool MarkExecutable(const std::wstring&) { return true; }

void RemoveAlternateStream(const std::wstring& path, const std::wstring& stream) {
  DeleteFileW((path + L":" + stream).c_str());
}

bool OsCreateFolder(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return true;
    SetLastError(ERROR_ALREADY_EXISTS);
  }
  return false;
}

// NTFS writes name changes to its log in order: the next write-through move commits them too.
bool OsFlushFolder(const std::wstring&) { return true; }

bool RemoveEmptyFolder(const std::wstring& path) { return RemoveDirectoryW(path.c_str()) != 0; }

bool RemoveLinkItself(const std::wstring& path, bool& was_link) {
  std::wstring name = path;
  while (name.size() > PathRootLength && name.back() == L'\\') name.pop_back();
  const DWORD a = GetFileAttributesW(name.c_str());
  was_link = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && ReparsePointIsLink(name);
  if (!was_link) return true;
  // A folder link (a junction too) goes with RemoveDirectoryW, whatever its target holds.
  return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(name.c_str()) != 0 : DeleteFileW(name.c_str()) != 0;
}

bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) {
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<FolderEntry> list;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry e;
    e.name = name;
    e.is_folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.hidden = (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    e.system = (fd.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    list.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    SetLastError(err);
    return false;
  }
  entries = std::move(list);
  return true;
}

bool OsFreeSpace(const std::wstring& path, uint64_t& bytes) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  return true;
}

bool WriteProbe(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::wstring KnownFolderPath(KnownFolderId id) {
  if (id == KnownFolderId::RuntimeLocks) return std::wstring();  // named mutexes need no folder
  if (id == KnownFolderId::Temporary) {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
  }
  const KNOWNFOLDERID* rfid = &FOLDERID_LocalAppData;
  switch (id) {
    case KnownFolderId::LocalAppData: case KnownFolderId::RuntimeLocks: case KnownFolderId::Temporary:
      rfid = &FOLDERID_LocalAppData;
      break;
    case KnownFolderId::Desktop: rfid = &FOLDERID_Desktop; break;
    case KnownFolderId::Documents: rfid = &FOLDERID_Documents; break;
    case KnownFolderId::Downloads: rfid = &FOLDERID_Downloads; break;
    case KnownFolderId::Programs: rfid = &FOLDERID_Programs; break;
    case KnownFolderId::ProgramFiles: rfid = &FOLDERID_ProgramFiles; break;
    case KnownFolderId::PublicDesktop: rfid = &FOLDERID_PublicDesktop; break;
    case KnownFolderId::UserConfig: rfid = &FOLDERID_LocalAppData; break;
    case KnownFolderId::Profile: rfid = &FOLDERID_Profile; break;
    case KnownFolderId::PublicDocuments: rfid = &FOLDERID_PublicDocuments; break;
    case KnownFolderId::PublicDownloads: rfid = &FOLDERID_PublicDownloads; break;
    case KnownFolderId::ProgramFilesX86: rfid = &FOLDERID_ProgramFilesX86; break;
    case KnownFolderId::Windows: rfid = &FOLDERID_Windows; break;
  }
  PWSTR raw = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(*rfid, 0, nullptr, &raw)) && raw) path = raw;
  CoTaskMemFree(raw);
  return path;
}

std::wstring LongPathName(const std::wstring& path) {
  wchar_t buffer[520];
  const DWORD n = GetLongPathNameW(path.c_str(), buffer, 520);
  return n >= 1 && n < 520 ? std::wstring(buffer, n) : path;
}

uint32_t PresentDrives() { return GetLogicalDrives(); }

bool IsFixedDrive(const std::wstring& root) { return GetDriveTypeW(root.c_str()) == DRIVE_FIXED; }
