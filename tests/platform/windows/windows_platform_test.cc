// The Windows host on real files in a scratch directory, where it goes
// beyond the contract table: sharing among its own opens, the zero-length
// write, names by their short forms, file identity, drives, CON and the
// handles it reserves.
#include "platform/windows/windows_platform.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/scratch_folder.h"

namespace tandifex {
namespace {

void write_file(const std::string& path, const std::string& bytes) {
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string read_all(WindowsPlatform& platform, uint16_t handle) {
  std::string bytes;
  std::byte block[512];
  for (;;) {
    DosResult<uint16_t> got = platform.read_handle(handle, block, sizeof block);
    if (!got.ok() || got.value() == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(block), got.value());
  }
}

uint64_t file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return ~0ULL;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TEST(WindowsPlatformTest, CompatibilitySharingBetweenOpeners) {
  ScratchFolder folder;
  const std::string name = folder / "SHARED.CFG";
  write_file(name, "a=1\r\n");
  WindowsPlatform platform;

  // Two readers share the file; a writer is refused while they hold it.
  DosResult<uint16_t> first = platform.open_file(name, open_access::READ_ONLY);
  DosResult<uint16_t> second = platform.open_file(name, open_access::READ_ONLY);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.value(), second.value());

  ASSERT_TRUE(platform.close_handle(first.value()).ok());
  ASSERT_TRUE(platform.close_handle(second.value()).ok());

  // A file this platform holds for writing is held alone.
  DosResult<uint16_t> writer = platform.open_file(name, open_access::WRITE_ONLY);
  ASSERT_TRUE(writer.ok());
  const HANDLE reader =
      ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
  EXPECT_TRUE(platform.close_handle(writer.value()).ok());
}

TEST(WindowsPlatformTest, TwoNamesOfAFileItHoldsItselfShowOneIdentity) {
  ScratchFolder folder;
  const std::string source = folder / "SOURCE.CFG";
  const std::string link = folder / "LINKED.CFG";
  write_file(source, "a=1\r\n");
  write_file(folder / "OTHER.CFG", "b=2\r\n");
  if (!::CreateHardLinkA(link.c_str(), source.c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links on this volume";
  }
  WindowsPlatform platform;
  DosResult<uint16_t> reading = platform.open_file(source, open_access::READ_ONLY);
  ASSERT_TRUE(reading.ok());
  // Opening the other name for writing meets this platform's own reader:
  // the answer lets the caller see that the two are one file, and can do
  // nothing else.
  DosResult<uint16_t> writing = platform.open_file(link, open_access::WRITE_ONLY);
  ASSERT_TRUE(writing.ok());
  EXPECT_EQ(platform.file_identity(writing.value()), platform.file_identity(reading.value()));
  const std::byte byte{'x'};
  EXPECT_FALSE(platform.write_handle(writing.value(), &byte, 1).ok());
  EXPECT_EQ(file_size(source), 5u);

  DosResult<uint16_t> other = platform.open_file(folder / "OTHER.CFG", open_access::READ_ONLY);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(platform.file_identity(other.value()).has_value());
  EXPECT_NE(platform.file_identity(other.value()), platform.file_identity(reading.value()));
}

TEST(WindowsPlatformTest, ZeroLengthWriteSetsTheEndAtThePosition) {
  ScratchFolder folder;
  const std::string name = folder / "OUT.CFG";
  write_file(name, std::string(1000, 'o'));
  WindowsPlatform platform;
  DosResult<uint16_t> handle = platform.open_file(name, open_access::WRITE_ONLY);
  ASSERT_TRUE(handle.ok());
  // Opening cuts nothing; the write of 0 bytes cuts at position 0.
  EXPECT_EQ(file_size(name), 1000u);
  ASSERT_TRUE(platform.write_handle(handle.value(), nullptr, 0).ok());
  EXPECT_EQ(file_size(name), 0u);
  const std::string text = "kept\r\n";
  DosResult<uint16_t> written =
      platform.write_handle(handle.value(), reinterpret_cast<const std::byte*>(text.data()),
                            static_cast<uint16_t>(text.size()));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), text.size());
  ASSERT_TRUE(platform.write_handle(handle.value(), nullptr, 0).ok());
  EXPECT_TRUE(platform.close_handle(handle.value()).ok());
  EXPECT_EQ(file_size(name), text.size());
}

TEST(WindowsPlatformTest, NamesReachFilesWithoutCaseAndByShortName) {
  ScratchFolder folder;
  write_file(folder / "long file name.cfg", "long=1\r\n");
  char short_form[MAX_PATH] = {};
  ASSERT_NE(::GetShortPathNameA((folder / "long file name.cfg").c_str(), short_form, MAX_PATH), 0u);
  std::string short_name = short_form;
  for (char& c : short_name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  WindowsPlatform platform;
  for (const std::string& name : {short_name, folder / "LONG FILE NAME.CFG"}) {
    SCOPED_TRACE(name);
    DosResult<uint16_t> handle = platform.open_file(name, open_access::READ_ONLY);
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ(read_all(platform, handle.value()), "long=1\r\n");
    EXPECT_TRUE(platform.close_handle(handle.value()).ok());
  }

  // A new file gets its name in lower case; an existing one keeps its own.
  DosResult<uint16_t> created = platform.create_file(folder / "STRIPPED.CFG", 0);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(platform.close_handle(created.value()).ok());
  WIN32_FIND_DATAA found{};
  const HANDLE search = ::FindFirstFileA((folder / "STRIPPED.CFG").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  ::FindClose(search);
  EXPECT_STREQ(found.cFileName, "stripped.cfg");

  // A file of any case is written under its own name.
  write_file(folder / "Kept.Cfg", "old contents");
  DosResult<uint16_t> writing = platform.open_file(folder / "KEPT.CFG", open_access::WRITE_ONLY);
  ASSERT_TRUE(writing.ok());
  const std::string text = "new";
  ASSERT_TRUE(platform
                  .write_handle(writing.value(), reinterpret_cast<const std::byte*>(text.data()),
                                static_cast<uint16_t>(text.size()))
                  .ok());
  ASSERT_TRUE(platform.write_handle(writing.value(), nullptr, 0).ok());
  EXPECT_TRUE(platform.close_handle(writing.value()).ok());
  const HANDLE kept = ::FindFirstFileA((folder / "KEPT.CFG").c_str(), &found);
  ASSERT_NE(kept, INVALID_HANDLE_VALUE);
  ::FindClose(kept);
  EXPECT_STREQ(found.cFileName, "Kept.Cfg");
  EXPECT_EQ(file_size(folder / "Kept.Cfg"), text.size());
}

TEST(WindowsPlatformTest, DrivesAndTheCurrentDirectory) {
  ScratchFolder folder;
  WindowsPlatform platform;
  char previous[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryA(folder.path().c_str()));
  const std::string& path = folder.path();
  std::string expected = path.substr(3);
  for (char& c : expected) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  EXPECT_EQ(platform.current_drive(), (path[0] | 0x20) - 'a');
  DosResult<std::string> directory = platform.current_directory(0);
  DosResult<std::string> same = platform.current_directory(platform.current_drive() + 1);
  ::SetCurrentDirectoryA(previous);
  ASSERT_TRUE(directory.ok());
  EXPECT_EQ(directory.value(), expected);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value(), expected);

  // A letter Windows has no drive for.
  const DWORD drives = ::GetLogicalDrives();
  char missing = 0;
  for (char letter = 'Z'; letter >= 'D' && missing == 0; --letter) {
    if ((drives & (1UL << (letter - 'A'))) == 0) missing = letter;
  }
  ASSERT_NE(missing, 0);
  EXPECT_FALSE(windows_drive_exists(missing));
  DosResult<std::string> none = platform.current_directory(static_cast<uint8_t>(missing - 'A' + 1));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.fault(), DosFault::refused(dos_error::INVALID_DRIVE));
  DosResult<uint16_t> opened = platform.open_file(
      std::string{missing, ':', '\\', 'X', '.', 'C', 'F', 'G'}, open_access::READ_ONLY);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.fault(), DosFault::refused(dos_error::PATH_NOT_FOUND));
}

TEST(WindowsPlatformTest, OnlyACurrentDirectoryWithADriveHasADosForm) {
  EXPECT_TRUE(has_dos_drive("C:\\"));
  EXPECT_TRUE(has_dos_drive("d:\\LYNX\\CFG"));
  EXPECT_FALSE(has_dos_drive("\\\\server\\share\\lynx"));
  EXPECT_FALSE(has_dos_drive("\\\\?\\UNC\\server\\share"));
  EXPECT_FALSE(has_dos_drive("1:\\"));
  EXPECT_FALSE(has_dos_drive(""));
}

TEST(WindowsPlatformTest, ConAndHandlesNeverHandedOut) {
  ScratchFolder folder;
  WindowsPlatform platform;
  // CON is a character device whatever standard input is.
  DosResult<uint16_t> console = platform.open_file(folder / "CON", open_access::READ_ONLY);
  ASSERT_TRUE(console.ok());
  DosResult<uint16_t> information = platform.device_information(console.value());
  ASSERT_TRUE(information.ok());
  EXPECT_NE(information.value() & device_info::CHARACTER_DEVICE, 0);
  EXPECT_TRUE(platform.close_handle(console.value()).ok());

  // Handles that were never handed out.
  for (uint16_t handle : {uint16_t{3}, uint16_t{4}, uint16_t{200}}) {
    EXPECT_EQ(platform.device_information(handle).fault(),
              DosFault::refused(dos_error::INVALID_HANDLE));
    EXPECT_EQ(platform.close_handle(handle).fault(), DosFault::refused(dos_error::INVALID_HANDLE));
  }
}

}  // namespace
}  // namespace tandifex
